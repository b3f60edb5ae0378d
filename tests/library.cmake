# libabic: its calls against the module's entry points, its errors, its line-by-line coders.
if(TARGET abic_static)
  add_executable(library_tests library_codec_test.cpp library_stream_test.cpp library_errors_test.cpp)
  target_link_libraries(library_tests PRIVATE abic_static abic_codec GTest::gtest_main)
  gtest_discover_tests(library_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1")

  # Counts every allocation of its process: a program of its own.
  add_executable(library_memory_tests library_memory_test.cpp)
  target_link_libraries(library_memory_tests PRIVATE abic_static GTest::gtest_main)
  gtest_discover_tests(library_memory_tests DISCOVERY_TIMEOUT 60)
endif()
