# Session and login entry points called in-process against fake slots and tokens. Their
# own program, whose main points the trace at a file and keeps the library's own slots
# away.
add_executable(sessions_tests sessions_entry_test.cpp)
target_link_libraries(sessions_tests PRIVATE tesmar_module tesmar_test_support GTest::gtest)
gtest_discover_tests(sessions_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
