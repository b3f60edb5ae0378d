# Concurrency (8 threads coding at once; also run under ThreadSanitizer) and size limits.
find_package(Threads REQUIRED)

add_executable(concurrency_tests concurrency_test.cpp)
target_link_libraries(concurrency_tests PRIVATE abic_module_static GTest::gtest_main Threads::Threads)
gtest_discover_tests(concurrency_tests DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1")

add_executable(limits_tests limits_test.cpp)
target_link_libraries(limits_tests PRIVATE abic_module_static GTest::gtest_main)
gtest_discover_tests(limits_tests DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1")

# The abic program under load and under faults (needs netpbm's pbmmake and pgmramp).
if(TARGET abic)
  add_test(NAME cli_faults
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/cli_faults_test.sh $<TARGET_FILE:abic> ${CMAKE_CURRENT_BINARY_DIR}/cli_faults_work)
  set_tests_properties(cli_faults PROPERTIES SKIP_RETURN_CODE 77)
  # Peak memory is only meaningful without a sanitizer's quarantine (needs /usr/bin/time).
  if(NOT ABIC_SANITIZE AND NOT ABIC_TSAN)
    add_test(NAME batch_memory
      COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/batch_memory_test.sh $<TARGET_FILE:abic> ${CMAKE_CURRENT_BINARY_DIR}/batch_memory_work)
    set_tests_properties(batch_memory PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endif()
