# The file filters, tested through the module as a host loads it (vxLoadModule), never linked in.
add_executable(filters_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/test_host.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/filters_module_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/filters_load_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/filters_save_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/filters_faults_test.cpp)
target_include_directories(filters_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(filters_tests PRIVATE ABIC_MODULE_PATH="$<TARGET_FILE:abic_filter>")
target_link_libraries(filters_tests PRIVATE vxcore GTest::gtest_main ${CMAKE_DL_LIBS})
add_dependencies(filters_tests abic_filter)
gtest_discover_tests(filters_tests TEST_PREFIX "filters." DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1")
