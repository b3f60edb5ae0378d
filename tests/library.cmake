# libabic: its calls against the module's entry points, its errors, its line-by-line coders.
if(TARGET abic_library)
  add_executable(library_tests library_codec_test.cpp library_stream_test.cpp library_errors_test.cpp
    library_options_test.cpp)
  target_link_libraries(library_tests PRIVATE abic_library abic_module_static GTest::gtest_main)
  target_include_directories(library_tests PRIVATE ${PROJECT_SOURCE_DIR})
  gtest_discover_tests(library_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1")

  # Counts every allocation of its process: a program of its own.
  add_executable(library_memory_tests library_memory_test.cpp)
  target_link_libraries(library_memory_tests PRIVATE abic_library GTest::gtest_main)
  gtest_discover_tests(library_memory_tests DISCOVERY_TIMEOUT 60)
endif()

# The shared library's exports, and the installed tree used by applications.
add_test(NAME library_exports COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/library_exports_test.sh $<TARGET_FILE:abic_shared>)
if(TARGET abic)
  set(ABIC_CONSUMER_FLAGS "")
  if(ABIC_SANITIZE)
    set(ABIC_CONSUMER_FLAGS "-fsanitize=address,undefined")
  elseif(ABIC_TSAN)
    set(ABIC_CONSUMER_FLAGS "-fsanitize=thread")
  endif()
  add_test(NAME library_install
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/library_install_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
                   ${CMAKE_C_COMPILER} "${ABIC_CONSUMER_FLAGS}")
  set_tests_properties(library_install PROPERTIES TIMEOUT 300 ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1")
  # The man page written from docs/abic.1.md covers every subcommand the program lists.
  add_test(NAME man_page COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/man_page_test.sh $<TARGET_FILE:abic> ${ABIC_MAN_PAGE})
  set_tests_properties(man_page PROPERTIES ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1")
endif()

# libabic's proof of a decode.
if(TARGET abic_library)
  add_executable(library_verify_tests library_verify_test.cpp)
  target_link_libraries(library_verify_tests PRIVATE abic_library GTest::gtest_main)
  target_include_directories(library_verify_tests PRIVATE ${PROJECT_SOURCE_DIR})
  gtest_discover_tests(library_verify_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1")

  # Its search for a lost size, which runs on threads (also run under ThreadSanitizer).
  find_package(Threads REQUIRED)
  add_executable(library_probe_tests library_probe_test.cpp)
  target_link_libraries(library_probe_tests PRIVATE abic_library GTest::gtest_main Threads::Threads)
  target_include_directories(library_probe_tests PRIVATE ${PROJECT_SOURCE_DIR})  # the probe's switches and lanes
  gtest_discover_tests(library_probe_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1")
endif()
