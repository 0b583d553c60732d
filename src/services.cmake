# The shell's native services: keychain store, crash log, window places, live pieces.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)

add_library(velmora_services STATIC
  crash_log/crash_log.cpp
  crash_log/fatal_signals.cpp
  crash_log/report.cpp
  crash_log/report_file.cpp
  file_digest/file_digest.cpp
  file_download/file_download.cpp
  keychain/keychain_error.cpp
  keychain/secret_service.cpp
  keychain/stream_keys.cpp
  live/caption_mux.cpp
  live/caption_pages.cpp
  live/commands.cpp
  live/fan_out.cpp
  live/ffmpeg_process.cpp
  live/piece_cutter.cpp
  live/pieces.cpp
  live/pieces_worker.cpp
  live/progress_lines.cpp
  live/records.cpp
  live/relay.cpp
  live/screen_feed.cpp
  live/screen_socket.cpp
  live/session.cpp
  live/write_request.cpp
  part_upload/part_upload.cpp
  window_places/place.cpp
  window_places/plugin.cpp
  window_places/rules.cpp
  window_places/store.cpp
)
target_include_directories(velmora_services PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(velmora_services PUBLIC fw_core nlohmann_json::nlohmann_json
  PRIVATE velmora_mpegts fw_shell PkgConfig::LIBSECRET PkgConfig::GLIB PkgConfig::CURL OpenSSL::Crypto)

add_executable(velmora_services_tests
  tests/crash_log_test.cpp
  tests/live_requests_test.cpp
  tests/live_units_test.cpp
  tests/live_pieces_test.cpp
  tests/caption_test.cpp
  tests/window_places_test.cpp
  tests/keychain_rules_test.cpp
  tests/part_upload_test.cpp
  tests/file_digest_test.cpp
  tests/file_download_test.cpp
)
target_link_libraries(velmora_services_tests PRIVATE velmora_services GTest::gtest_main)
gtest_discover_tests(velmora_services_tests)

# The caption rewriter under AddressSanitizer and UBSan on damaged real streams: built from its
# own sources so that the sanitizers cover it.
add_executable(velmora_caption_fuzz_tests tests/caption_fuzz_test.cpp live/caption_mux.cpp
  live/caption_pages.cpp ${PROJECT_SOURCE_DIR}/lib/mpegts/mpegts.cpp)
target_include_directories(velmora_caption_fuzz_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
  ${PROJECT_SOURCE_DIR}/lib)
target_compile_options(velmora_caption_fuzz_tests PRIVATE -fsanitize=address,undefined
  -fno-sanitize-recover=all -fno-omit-frame-pointer)
target_link_options(velmora_caption_fuzz_tests PRIVATE -fsanitize=address,undefined)
target_link_libraries(velmora_caption_fuzz_tests PRIVATE fw_core nlohmann_json::nlohmann_json
  PkgConfig::GLIB GTest::gtest_main)
gtest_discover_tests(velmora_caption_fuzz_tests PROPERTIES TIMEOUT 240)

# The keychain against a real Secret Service: a private session bus with a fresh gnome-keyring,
# one process per case so that each starts with an empty cache.
add_executable(velmora_keychain_tests tests/keychain_test.cpp)
target_link_libraries(velmora_keychain_tests PRIVATE velmora_services PkgConfig::LIBSECRET
  GTest::gtest_main)
set(with_keyring ${CMAKE_CURRENT_SOURCE_DIR}/tests/with-keyring.sh)
add_test(NAME keychain.unlocked
  COMMAND ${with_keyring} $<TARGET_FILE:velmora_keychain_tests> --gtest_filter=Keychain.*)
add_test(NAME keychain.locked
  COMMAND ${with_keyring} $<TARGET_FILE:velmora_keychain_tests> --gtest_filter=KeychainLocked.*)
add_test(NAME keychain.no_secret_service
  COMMAND ${with_keyring} --no-secret-service $<TARGET_FILE:velmora_keychain_tests>
          --gtest_filter=KeychainNone.*)
add_test(NAME keychain.no_session_bus
  COMMAND ${with_keyring} --no-session-bus $<TARGET_FILE:velmora_keychain_tests>
          --gtest_filter=KeychainNone.*)

# The command table through the router, on an application without a toolkit.
add_executable(velmora_app_commands_tests tests/app_commands_test.cpp)
target_include_directories(velmora_app_commands_tests PRIVATE
  ${PROJECT_SOURCE_DIR}/framework/core/tests)
target_link_libraries(velmora_app_commands_tests PRIVATE velmora_shell GTest::gtest_main)
gtest_discover_tests(velmora_app_commands_tests)

# Live sessions with the real ffmpeg sidecar and nginx RTMP servers. The trusted RTMPS case runs
# where the system's CA bundle also holds the test authority (a private mount namespace).
add_executable(velmora_live_tests tests/live_session_test.cpp)
target_include_directories(velmora_live_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/servers)
target_compile_definitions(velmora_live_tests PRIVATE
  VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(velmora_live_tests PRIVATE velmora_services velmora_mpegts GTest::gtest_main)
add_dependencies(velmora_live_tests velmora_ffmpeg)
gtest_discover_tests(velmora_live_tests TEST_FILTER -LiveTrusted.* PROPERTIES TIMEOUT 240)
add_test(NAME live.trusted_rtmps
  COMMAND ${PROJECT_SOURCE_DIR}/tests/servers/with-test-ca.sh
          ${CMAKE_CURRENT_BINARY_DIR}/live-test-ca
          $<TARGET_FILE:velmora_live_tests> --gtest_filter=LiveTrusted.*)
set_tests_properties(live.trusted_rtmps PROPERTIES TIMEOUT 240)

# bench/live-fanout: the fan-out's cost against bare ffmpeg.
add_executable(live_fanout_bench EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/bench/live_fanout.cpp)
target_include_directories(live_fanout_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/servers)
target_compile_definitions(live_fanout_bench PRIVATE VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(live_fanout_bench PRIVATE velmora_services)
add_dependencies(live_fanout_bench velmora_ffmpeg)

# A live screen recording end to end: the recorder on its own X server and sound server, the
# screen plugin's feed, a live session and an nginx RTMP server.
add_executable(velmora_live_screen_tests tests/live_screen_recording_test.cpp)
target_include_directories(velmora_live_screen_tests PRIVATE
  ${PROJECT_SOURCE_DIR}/tests/servers
  ${PROJECT_SOURCE_DIR}/plugins/screen/src
  ${PROJECT_SOURCE_DIR}/bridges/ScreenMac/src
  ${PROJECT_SOURCE_DIR}/bridges/SpeechMac/tests/support)
target_compile_definitions(velmora_live_screen_tests PRIVATE
  VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(velmora_live_screen_tests PRIVATE velmora_services plugin_screen screen_mac
  PkgConfig::GTK nlohmann_json::nlohmann_json GTest::gtest_main)
add_dependencies(velmora_live_screen_tests velmora_ffmpeg)
gtest_discover_tests(velmora_live_screen_tests PROPERTIES TIMEOUT 300)

add_executable(velmora_opened_files_tests tests/opened_files_test.cpp)
target_include_directories(velmora_opened_files_tests PRIVATE
  ${PROJECT_SOURCE_DIR}/framework/core/tests)
target_link_libraries(velmora_opened_files_tests PRIVATE velmora_shell GTest::gtest_main)
gtest_discover_tests(velmora_opened_files_tests)

add_executable(caption_mux_bench EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/bench/caption_mux.cpp)
target_link_libraries(caption_mux_bench PRIVATE velmora_services)
