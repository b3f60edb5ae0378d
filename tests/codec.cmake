# The codec: Q-coder, plane coder, bit planes and buffer entry points, linked statically.
add_executable(codec_tests
  codec_qcoder_test.cpp
  codec_plane_test.cpp
  codec_planes_test.cpp
  codec_buffer_test.cpp
  codec_proof_test.cpp)
target_link_libraries(codec_tests PRIVATE abic_module_static GTest::gtest_main)
gtest_discover_tests(codec_tests PROPERTIES ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1")

# The fast paths against the plain path on the whole benchmark corpus, which
# a setup test builds from Debian's jbigkit-testdata.
add_executable(codec_corpus_test codec_corpus_test.cpp)
target_link_libraries(codec_corpus_test PRIVATE abic_module_static abic_corpus GTest::gtest_main)
add_test(NAME codec_corpus_setup COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/make-corpus.sh ${PROJECT_BINARY_DIR}/corpus)
set_tests_properties(codec_corpus_setup PROPERTIES FIXTURES_SETUP corpus)
add_test(NAME Corpus.FastPathsGiveThePlainStreamsAndPixels COMMAND codec_corpus_test
  --gtest_filter=Corpus.FastPathsGiveThePlainStreamsAndPixels)
add_test(NAME Corpus.TheProvingDecoderJudgesAsTheReEncode COMMAND codec_corpus_test
  --gtest_filter=Corpus.TheProvingDecoderJudgesAsTheReEncode)
set_tests_properties(Corpus.FastPathsGiveThePlainStreamsAndPixels Corpus.TheProvingDecoderJudgesAsTheReEncode PROPERTIES
  FIXTURES_REQUIRED corpus TIMEOUT 900
  ENVIRONMENT "ABIC_CORPUS=${PROJECT_BINARY_DIR}/corpus;ASAN_OPTIONS=allocator_may_return_null=1")
