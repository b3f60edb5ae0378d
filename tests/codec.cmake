# The codec: Q-coder, plane coder, bit planes and buffer entry points, linked statically.
add_executable(codec_tests
  codec_qcoder_test.cpp
  codec_plane_test.cpp
  codec_planes_test.cpp
  codec_buffer_test.cpp)
target_link_libraries(codec_tests PRIVATE abic_codec GTest::gtest_main)
gtest_discover_tests(codec_tests PROPERTIES ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1")
