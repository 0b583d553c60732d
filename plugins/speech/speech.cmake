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
)
target_include_directories(plugin_speech PRIVATE ${dir}/src)
target_link_libraries(plugin_speech PRIVATE speech_mac)

add_executable(speech_plugin_tests
  ${dir}/tests/system_engine_test.cpp
  ${dir}/tests/commands_test.cpp
  ${dir}/tests/hearing_the_reader_test.cpp
  ${dir}/tests/live_speech_test.cpp
  ${dir}/tests/session_keeper_test.cpp
)
target_include_directories(speech_plugin_tests PRIVATE ${dir}/src ${dir}/tests ${PROJECT_SOURCE_DIR}/bridges/SpeechMac/tests)
target_link_libraries(speech_plugin_tests PRIVATE plugin_speech speech_mac GTest::gtest_main)
# Real speech is decoded as it plays: these run alone, so other tests don't starve the decoder.
gtest_discover_tests(speech_plugin_tests PROPERTIES RUN_SERIAL TRUE)
