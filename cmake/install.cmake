# What `cmake --install` lays out, in two components:
#   library  libabic for applications: abic.h, libabic.so.2, libabic.a, pkg-config and CMake files,
#            the abic(3) man page and the licence. A library-only build (-DABIC_TOOLS=OFF
#            -DABIC_TESTS=OFF) installs this alone.
#   program  the program with its module, kernel and PDF writer, and the abic(1) man page.
# `cmake --install build --component library` takes the library alone from any build.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The program finds its module at ../lib beside itself, so the libraries go to lib/ whatever the
# platform's custom; each finds the libraries it needs beside itself.
set(ABIC_INSTALL_LIBDIR lib)

install(FILES ${PROJECT_SOURCE_DIR}/libabic/include/abic.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT library)
install(TARGETS abic_shared abic_static EXPORT abicTargets
  LIBRARY DESTINATION ${ABIC_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT library
  ARCHIVE DESTINATION ${ABIC_INSTALL_LIBDIR} COMPONENT library
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# libabic.a needs the C++ runtime beside it.
set(ABIC_PC_LIBS_PRIVATE "-lstdc++ -lm")
configure_file(${CMAKE_CURRENT_LIST_DIR}/abic.pc.in ${PROJECT_BINARY_DIR}/abic.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/abic.pc DESTINATION ${ABIC_INSTALL_LIBDIR}/pkgconfig COMPONENT library)

set(ABIC_CMAKE_DIR ${ABIC_INSTALL_LIBDIR}/cmake/abic)
install(EXPORT abicTargets NAMESPACE abic:: DESTINATION ${ABIC_CMAKE_DIR} COMPONENT library)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/abicConfig.cmake.in
  ${PROJECT_BINARY_DIR}/abicConfig.cmake INSTALL_DESTINATION ${ABIC_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/abicConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/abicConfig.cmake ${PROJECT_BINARY_DIR}/abicConfigVersion.cmake
  DESTINATION ${ABIC_CMAKE_DIR} COMPONENT library)

# The man pages are written from markdown (docs/NAME.SECTION.md) by go-md2man at every build; the
# title line gets the project's version, and hyphens, which go-md2man leaves bare, are escaped as
# roff's \- (so that options and names print and search as they are typed).
if(ABIC_MAN_PAGES)
  find_program(ABIC_GO_MD2MAN go-md2man)
  if(NOT ABIC_GO_MD2MAN)
    message(FATAL_ERROR "go-md2man not found: the man pages are written from docs/*.md with it. Install "
                        "Debian's package go-md2man (scripts/setup.sh does), or configure with "
                        "-DABIC_MAN_PAGES=OFF to build without them.")
  endif()
endif()
# abic_man_page(NAME SECTION COMPONENT): share/man/manSECTION/NAME.SECTION in the build, installed.
# Sets ABIC_MAN_PAGE_<NAME>_<SECTION> to the page's path.
function(abic_man_page name section component)
  set(source ${PROJECT_SOURCE_DIR}/docs/${name}.${section}.md)
  set(dir ${PROJECT_BINARY_DIR}/share/man/man${section})
  set(page ${dir}/${name}.${section})
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${ABIC_GO_MD2MAN} -in ${source} -out ${page}.tmp
    COMMAND sed -i -e "/^\\.TH /s/\"${name}\"/\"${name} ${PROJECT_VERSION}\"/" -e "s/-/\\\\-/g" ${page}.tmp
    COMMAND ${CMAKE_COMMAND} -E rename ${page}.tmp ${page}
    DEPENDS ${source}
    COMMENT "Writing the ${name}(${section}) man page from docs/${name}.${section}.md" VERBATIM)
  add_custom_target(${name}_man${section} ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
  set(ABIC_MAN_PAGE_${name}_${section} ${page} PARENT_SCOPE)
endfunction()

if(ABIC_MAN_PAGES)
  abic_man_page(abic 3 library)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT library)

if(TARGET abic)
  set_target_properties(abic PROPERTIES INSTALL_RPATH "$ORIGIN/../${ABIC_INSTALL_LIBDIR}")
  install(TARGETS abic RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  # Its module and the kernel, where the program looks for them, and its PDF writer, which it
  # loads from ../lib beside itself.
  set_target_properties(abic_filter PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS abic_filter vxcore abic_pdf LIBRARY DESTINATION ${ABIC_INSTALL_LIBDIR} COMPONENT program)
  if(ABIC_MAN_PAGES)
    abic_man_page(abic 1 program)
  endif()
endif()
