# The project's version, read from the one place it is written: ABIC_VERSION_MAJOR, _MINOR and
# _PATCH in libabic/include/abic.h. Sets ABIC_VERSION ("2.0.0") for project(), and
# ABIC_API_VERSION, the ABI's version, which is the SONAME's number.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../libabic/include/abic.h abic_version_lines
     REGEX "^#define ABIC_(VERSION_MAJOR|VERSION_MINOR|VERSION_PATCH|API_VERSION) +[0-9]+$")
foreach(name VERSION_MAJOR VERSION_MINOR VERSION_PATCH API_VERSION)
  set(abic_${name} "")
  foreach(line IN LISTS abic_version_lines)
    if(line MATCHES "^#define ABIC_${name} +([0-9]+)$")
      set(abic_${name} ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(abic_${name} STREQUAL "")
    message(FATAL_ERROR "libabic/include/abic.h defines no ABIC_${name}")
  endif()
endforeach()
set(ABIC_VERSION ${abic_VERSION_MAJOR}.${abic_VERSION_MINOR}.${abic_VERSION_PATCH})
set(ABIC_API_VERSION ${abic_API_VERSION})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../libabic/include/abic.h)
