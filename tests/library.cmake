# libabic: its calls against the module's entry points, its errors, its line-by-line coders.
if(TARGET abic_library)
  add_executable(library_tests library_codec_test.cpp library_stream_test.cpp library_errors_test.cpp
                               library_version_test.cpp
                               library_options_test.cpp)
  target_link_libraries(library_tests PRIVATE abic_library abic_module_static GTest::gtest_main)
  target_include_directories(library_tests PRIVATE ${PROJECT_SOURCE_DIR})
  gtest_discover_tests(library_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1")

  # The line-by-line coders at both depths and unknown heights, on random images and the corpus.
  add_executable(library_rows_tests library_rows_test.cpp)
  target_link_libraries(library_rows_tests PRIVATE abic_library abic_corpus GTest::gtest_main)
  target_include_directories(library_rows_tests PRIVATE ${PROJECT_SOURCE_DIR})
  if(NOT TEST codec_corpus_setup)
    add_test(NAME library_corpus_setup COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/make-corpus.sh ${PROJECT_BINARY_DIR}/corpus)
    set_tests_properties(library_corpus_setup PROPERTIES FIXTURES_SETUP corpus)
  endif()
  gtest_discover_tests(library_rows_tests DISCOVERY_TIMEOUT 60
    PROPERTIES FIXTURES_REQUIRED corpus TIMEOUT 900
               ENVIRONMENT "ABIC_CORPUS=${PROJECT_BINARY_DIR}/corpus;ASAN_OPTIONS=allocator_may_return_null=1")

  # Counts every allocation of its process: a program of its own.
  add_executable(library_memory_tests library_memory_test.cpp)
  target_link_libraries(library_memory_tests PRIVATE abic_library GTest::gtest_main)
  gtest_discover_tests(library_memory_tests DISCOVERY_TIMEOUT 60)
endif()

# The shared library's exports, and the installed tree used by applications.
add_test(NAME library_exports COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/library_exports_test.sh $<TARGET_FILE:abic_shared>)
# One version (abic.h's) and one licence (MIT) in the build and every package's metadata.
add_test(NAME library_versions COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/library_versions_test.sh ${PROJECT_SOURCE_DIR}
                                       ${PROJECT_VERSION} ${ABIC_API_VERSION})
if(TARGET abic AND ABIC_MAN_PAGES)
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
  if(ABIC_MAN_PAGES)
    add_test(NAME man_page COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/man_page_test.sh $<TARGET_FILE:abic>
                                   ${ABIC_MAN_PAGE_abic_1})
    set_tests_properties(man_page PROPERTIES ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1")
  endif()
endif()
# The library's man page, written from docs/abic.3.md, names every call, type and constant of abic.h.
if(ABIC_MAN_PAGES)
  add_test(NAME library_man_page COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/library_man_page_test.sh
                                         ${PROJECT_SOURCE_DIR}/libabic/include/abic.h ${ABIC_MAN_PAGE_abic_3})
endif()

# libabic's proof of a decode.
if(TARGET abic_library)
  add_executable(library_verify_tests library_verify_test.cpp library_proof_test.cpp)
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
