# The speech plugin's own sources and tests. The library target itself is declared with the other
# plugins; this adds what the plugin is made of.
set(dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(plugin_speech PRIVATE
  ${dir}/src/system_engine.cpp
  ${dir}/src/backend_choice.cpp
  ${dir}/src/commands.cpp
  ${dir}/src/records.cpp
  ${dir}/src/session_keeper.cpp
  ${dir}/src/transcription.cpp
  ${dir}/src/capture.cpp
  ${dir}/src/file_transcription.cpp
  ${dir}/src/model_file.cpp
  ${dir}/src/model_store.cpp
  ${dir}/src/resampler.cpp
  ${dir}/src/segmenter.cpp
  ${dir}/src/whisper_engine.cpp
  ${dir}/src/whisper_runtime.cpp
)
find_package(CURL REQUIRED)
pkg_check_modules(SPEECH_PULSE REQUIRED IMPORTED_TARGET libpulse)
# The sound server connection and its input listing are the speech bridge's; whisper's capture
# uses them as they are.
target_include_directories(plugin_speech PRIVATE ${dir}/src ${PROJECT_SOURCE_DIR}/bridges/SpeechMac/src)
target_link_libraries(plugin_speech PRIVATE speech_mac whisper CURL::libcurl OpenSSL::Crypto
                      PkgConfig::SPEECH_PULSE)

# Scripted whisper models for the tests and benchmarks (no real weights can be fetched here).
add_library(speech_model_writer STATIC ${dir}/tools/model_writer.cpp)
target_include_directories(speech_model_writer PUBLIC ${dir}/tools)
target_link_libraries(speech_model_writer PRIVATE ggml)
add_executable(velmora-whisper-model ${dir}/tools/make_model.cpp)
target_link_libraries(velmora-whisper-model PRIVATE speech_model_writer)

add_executable(speech_plugin_tests
  ${dir}/tests/scripted_model_test.cpp
  ${dir}/tests/whisper_rules_test.cpp
  ${dir}/tests/model_file_test.cpp
  ${dir}/tests/model_store_test.cpp
  ${dir}/tests/whisper_speech_test.cpp
  ${dir}/tests/system_engine_test.cpp
  ${dir}/tests/commands_test.cpp
  ${dir}/tests/hearing_the_reader_test.cpp
  ${dir}/tests/live_speech_test.cpp
  ${dir}/tests/session_keeper_test.cpp
)
target_include_directories(speech_plugin_tests PRIVATE ${dir}/src ${dir}/tests ${PROJECT_SOURCE_DIR}/bridges/SpeechMac/tests)
# The live segmenter's cases, shared with the pages' whisper worker.
target_compile_definitions(speech_plugin_tests PRIVATE
  VELMORA_SEGMENTER_CASES="${PROJECT_SOURCE_DIR}/web/speech/whisper/segmenter-cases.json")
target_link_libraries(speech_plugin_tests PRIVATE plugin_speech speech_mac speech_model_writer whisper
                      velmora_cloud OpenSSL::Crypto GTest::gtest_main)
# Real speech is decoded as it plays: the tests that hear it through a sound server run alone, so
# other tests don't starve the decoder; the rest run beside the other tests.
set(speech_heard_tests "HearingTheReader.*:LiveSpeech.*:WhisperLive.*:Tokens.*")
gtest_discover_tests(speech_plugin_tests TEST_FILTER "${speech_heard_tests}" PROPERTIES RUN_SERIAL TRUE)
gtest_discover_tests(speech_plugin_tests TEST_FILTER "-${speech_heard_tests}")

# Run by bench/whisper-speech/run.sh; not part of the normal build.
add_executable(whisper_speech_bench EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/bench/whisper-speech/bench.cpp
               ${PROJECT_SOURCE_DIR}/bench/whisper-speech/files.cpp)
target_include_directories(whisper_speech_bench PRIVATE ${dir}/src)
# The whisper tree's own recordings, for the opt-in accuracy run.
target_compile_definitions(whisper_speech_bench PRIVATE
  VELMORA_WHISPER_SAMPLES="${VELMORA_WHISPER_SOURCE}/samples")
target_link_libraries(whisper_speech_bench PRIVATE plugin_speech speech_model_writer whisper
                      velmora_cloud OpenSSL::Crypto)
