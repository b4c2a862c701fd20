# Tests of the window toolkit and the dialogs (scripted presenter), and of the presenter
# program protocol against small stand-in programs.
add_executable(ui_tests
  ui_dialogs_test.cpp
  ui_toolkit_test.cpp
  ui_presenter_test.cpp
  ui_reader_warnings_test.cpp
  ui_test_main.cpp
)
target_link_libraries(ui_tests PRIVATE tesmar_module tesmar_test_support GTest::gtest)
target_compile_definitions(ui_tests PRIVATE TESMAR_TEST_ICON_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/")
gtest_discover_tests(ui_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
