# libabic: its calls against the module's entry points, its errors, its line-by-line coders.
if(TARGET abic_static)
  add_executable(library_tests library_codec_test.cpp)
  target_link_libraries(library_tests PRIVATE abic_static abic_codec GTest::gtest_main)
  gtest_discover_tests(library_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1")
endif()

# libabic's proof of a decode and its search for a lost size.
if(TARGET abic_static)
  find_package(Threads REQUIRED)
  add_executable(library_verify_tests library_verify_test.cpp)
  target_link_libraries(library_verify_tests PRIVATE abic_static GTest::gtest_main Threads::Threads)
  gtest_discover_tests(library_verify_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1")
endif()
