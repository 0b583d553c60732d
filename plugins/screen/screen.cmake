# The screen plugin's own sources and tests. The library target itself is declared with the other
# plugins; this adds what the plugin is made of.
set(dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(plugin_screen PRIVATE
  ${dir}/src/bridge.cpp
  ${dir}/src/commands.cpp
  ${dir}/src/feed/feed.cpp
  ${dir}/src/feed/matroska.cpp
  ${dir}/src/feed/muxer.cpp
  ${dir}/src/live_feed.cpp
  ${dir}/src/records.cpp
)
target_include_directories(plugin_screen PRIVATE ${dir}/src)
target_link_libraries(plugin_screen PRIVATE PkgConfig::GLIB PUBLIC screen_mac)

add_executable(screen_plugin_tests
  ${dir}/tests/commands_test.cpp
  ${dir}/tests/feed_test.cpp
  ${dir}/tests/matroska_test.cpp
)
target_include_directories(screen_plugin_tests PRIVATE ${dir}/src ${dir}/tests)
target_link_libraries(screen_plugin_tests PRIVATE plugin_screen GTest::gtest_main)
gtest_discover_tests(screen_plugin_tests)

# Run by bench/screen-live/run.sh; built on demand.
add_executable(screen_live_bench EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/bench/screen-live/live.cpp)
target_include_directories(screen_live_bench PRIVATE ${dir}/src)
target_link_libraries(screen_live_bench PRIVATE plugin_screen screen_mac PkgConfig::GTK)
