# End-to-end tests of the abic program on real pages, with a checker that reads the outputs with the libraries.
if(TARGET abic)
  find_package(PNG REQUIRED)
  find_package(TIFF REQUIRED)
  add_executable(image_check ${CMAKE_CURRENT_SOURCE_DIR}/cli/image_check.cpp)
  target_include_directories(image_check PRIVATE ${NETPBM_INCLUDE_DIR})
  target_link_libraries(image_check PRIVATE PNG::PNG TIFF::TIFF ${NETPBM_LIBRARY})

  # A sanitizer's allocator and shadow memory make peak memory meaningless: scripts that measure it
  # (as well as what they check otherwise) leave that part out under ABIC_SANITIZED.
  set(cli_sanitized 0)
  if(ABIC_SANITIZE OR ABIC_TSAN)
    set(cli_sanitized 1)
  endif()
  foreach(script roundtrip errors pipe batch identity depth signals links manifest messages
                 tiff_kinds pages documents groups shard verify probe stream_decode checksums pdf_pages check)
    add_test(NAME cli_${script}
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/cli/${script}_test.sh
                     $<TARGET_FILE:abic> $<TARGET_FILE:image_check>)
    set_tests_properties(cli_${script} PROPERTIES
      ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1;ABIC_SANITIZED=${cli_sanitized}"
      LABELS cli TIMEOUT 600)
  endforeach()
  # Peak memory is only meaningful without a sanitizer's quarantine.
  if(NOT ABIC_SANITIZE AND NOT ABIC_TSAN)
    add_test(NAME cli_document_memory
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/cli/document_memory_test.sh
                     $<TARGET_FILE:abic> $<TARGET_FILE:image_check>)
    set_tests_properties(cli_document_memory PROPERTIES LABELS cli TIMEOUT 600)
    add_test(NAME cli_stream_memory
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/cli/stream_memory_test.sh
                     $<TARGET_FILE:abic> $<TARGET_FILE:image_check>)
    set_tests_properties(cli_stream_memory PROPERTIES LABELS cli TIMEOUT 600)
    add_test(NAME cli_group_memory
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/cli/group_memory_test.sh
                     $<TARGET_FILE:abic> $<TARGET_FILE:image_check>)
    set_tests_properties(cli_group_memory PROPERTIES LABELS cli TIMEOUT 600)
  endif()
endif()
