# What `cmake --install` lays out: libabic for applications (abic.h, libabic.so.1, libabic.a,
# pkg-config and CMake files), the program with its module and kernel, its man page, the licence.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The program finds its module at ../lib beside itself, so the libraries go to lib/ whatever the
# platform's custom; each finds the libraries it needs beside itself.
set(ABIC_INSTALL_LIBDIR lib)
set_target_properties(abic_filter PROPERTIES INSTALL_RPATH "$ORIGIN")

install(FILES ${PROJECT_SOURCE_DIR}/libabic/include/abic.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS abic_shared EXPORT abicTargets
  LIBRARY DESTINATION ${ABIC_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS abic_static ARCHIVE DESTINATION ${ABIC_INSTALL_LIBDIR})

# libabic.a needs the C++ runtime beside it.
set(ABIC_PC_LIBS_PRIVATE "-lstdc++ -lm")
configure_file(${CMAKE_CURRENT_LIST_DIR}/abic.pc.in ${PROJECT_BINARY_DIR}/abic.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/abic.pc DESTINATION ${ABIC_INSTALL_LIBDIR}/pkgconfig)

set(ABIC_CMAKE_DIR ${ABIC_INSTALL_LIBDIR}/cmake/abic)
install(EXPORT abicTargets NAMESPACE abic:: DESTINATION ${ABIC_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/abicConfig.cmake.in
  ${PROJECT_BINARY_DIR}/abicConfig.cmake INSTALL_DESTINATION ${ABIC_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/abicConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/abicConfig.cmake ${PROJECT_BINARY_DIR}/abicConfigVersion.cmake
  DESTINATION ${ABIC_CMAKE_DIR})

# The module and the kernel, where the program and libabic.so look for them.
install(TARGETS abic_filter vxcore LIBRARY DESTINATION ${ABIC_INSTALL_LIBDIR})

if(TARGET abic)
  set_target_properties(abic PROPERTIES INSTALL_RPATH "$ORIGIN/../${ABIC_INSTALL_LIBDIR}")
  install(TARGETS abic RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Its PDF writer, which it loads from ../lib beside itself.
  install(TARGETS abic_pdf LIBRARY DESTINATION ${ABIC_INSTALL_LIBDIR})
  # The man page, abic(1), is written from docs/abic.1.md by go-md2man at every build; its title
  # line gets the project's version, and its hyphens, which go-md2man leaves bare, are escaped as
  # roff's \- (so that options print and search as they are typed).
  find_program(ABIC_GO_MD2MAN go-md2man)
  if(NOT ABIC_GO_MD2MAN)
    message(FATAL_ERROR "go-md2man not found: the abic(1) man page is written from docs/abic.1.md with it. "
                        "Install Debian's package go-md2man (scripts/setup.sh does), or configure with "
                        "-DABIC_TOOLS=OFF to build without the program.")
  endif()
  set(ABIC_MAN_SOURCE ${PROJECT_SOURCE_DIR}/docs/abic.1.md)
  set(ABIC_MAN_PAGE ${PROJECT_BINARY_DIR}/share/man/man1/abic.1)
  add_custom_command(OUTPUT ${ABIC_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/share/man/man1
    COMMAND ${ABIC_GO_MD2MAN} -in ${ABIC_MAN_SOURCE} -out ${ABIC_MAN_PAGE}.tmp
    COMMAND sed -i -e "/^\\.TH /s/\"abic\"/\"abic ${PROJECT_VERSION}\"/" -e "s/-/\\\\-/g" ${ABIC_MAN_PAGE}.tmp
    COMMAND ${CMAKE_COMMAND} -E rename ${ABIC_MAN_PAGE}.tmp ${ABIC_MAN_PAGE}
    DEPENDS ${ABIC_MAN_SOURCE}
    COMMENT "Writing the abic(1) man page from docs/abic.1.md" VERBATIM)
  add_custom_target(abic_man ALL DEPENDS ${ABIC_MAN_PAGE})
  install(FILES ${ABIC_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
