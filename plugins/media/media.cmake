# The media plugin's tests; the library target is declared with the other plugins.
set(dir ${CMAKE_CURRENT_LIST_DIR})
add_executable(media_plugin_tests ${dir}/tests/media_test.cpp)
target_include_directories(media_plugin_tests PRIVATE ${PROJECT_SOURCE_DIR}/framework/core/tests)
target_link_libraries(media_plugin_tests PRIVATE plugin_media GTest::gtest_main)
gtest_discover_tests(media_plugin_tests)
