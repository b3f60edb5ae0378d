# The stand-in kernel library: memory tracking, faults, files, palettes, module loading.

# Fixture filter modules, all from one source: one complete, one without
# fltSave, one without VEXA_Load.
foreach(fixture full nosave noentry)
  add_library(kernel_fixture_${fixture} MODULE fixtures/kernel_fixture_module.cpp)
  target_link_libraries(kernel_fixture_${fixture} PRIVATE vxcore)
  set_target_properties(kernel_fixture_${fixture} PROPERTIES CXX_VISIBILITY_PRESET hidden)
endforeach()
target_compile_definitions(kernel_fixture_full PRIVATE FIXTURE_HAS_SAVE FIXTURE_HAS_ENTRY)
target_compile_definitions(kernel_fixture_nosave PRIVATE FIXTURE_HAS_ENTRY)
target_compile_definitions(kernel_fixture_noentry PRIVATE FIXTURE_HAS_SAVE)

# A small program that runs kernel operations under VXCORE_FAULT from its environment.
add_executable(kernel_fault_probe fixtures/kernel_fault_probe.cpp)
target_link_libraries(kernel_fault_probe PRIVATE vxcore)

add_executable(kernel_tests
  kernel_memory_test.cpp
  kernel_faults_test.cpp
  kernel_files_test.cpp
  kernel_palette_test.cpp
  kernel_modules_test.cpp)
target_link_libraries(kernel_tests PRIVATE vxcore GTest::gtest_main ${CMAKE_DL_LIBS})
target_compile_definitions(kernel_tests PRIVATE
  KERNEL_FIXTURE_FULL="$<TARGET_FILE:kernel_fixture_full>"
  KERNEL_FIXTURE_NOSAVE="$<TARGET_FILE:kernel_fixture_nosave>"
  KERNEL_FIXTURE_NOENTRY="$<TARGET_FILE:kernel_fixture_noentry>"
  KERNEL_FAULT_PROBE="$<TARGET_FILE:kernel_fault_probe>")
add_dependencies(kernel_tests kernel_fixture_full kernel_fixture_nosave kernel_fixture_noentry kernel_fault_probe)
gtest_discover_tests(kernel_tests PROPERTIES ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1")
