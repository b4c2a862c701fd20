# Tests of the readers: the PC/SC reader and the reader factory against a scripted
# WinSCard, and both against the virtual readers in a real pcscd.
add_executable(reader_tests reader_pcsc_test.cpp reader_factory_test.cpp)
target_link_libraries(reader_tests PRIVATE tesmar_module tesmar_test_support GTest::gtest_main)
gtest_discover_tests(reader_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)

if(TARGET tesmar_live_testbed)
  # Every case starts its own pcscd: one at a time. MaxReaderCount is read once per
  # process, which gtest_discover_tests gives each case.
  add_executable(reader_live_tests reader_live_factory_test.cpp reader_live_test.cpp)
  target_link_libraries(reader_live_tests PRIVATE tesmar_module tesmar_test_support tesmar_live_testbed
                        GTest::gtest_main)
  gtest_discover_tests(reader_live_tests PROPERTIES LABELS integration RESOURCE_LOCK pcscd TIMEOUT 180
                       DISCOVERY_TIMEOUT 60)
endif()

# PIN entry: the bytes for the PIN pads, the reader's routing, key loop, messages and
# PIN dialogs against a scripted terminal or the testbed's virtual PIN pad in process.
if(TARGET tesmar_cardsim)
  add_executable(pinentry_tests pinentry_structure_test.cpp pinentry_reader_test.cpp ${PROJECT_SOURCE_DIR}/testbed/vreader/pinpad.cpp)
  target_include_directories(pinentry_tests PRIVATE ${PROJECT_SOURCE_DIR}/testbed/vreader)
  target_link_libraries(pinentry_tests PRIVATE tesmar_module tesmar_test_support tesmar_cardsim GTest::gtest)
  target_sources(pinentry_tests PRIVATE ui_test_main.cpp)
  target_compile_definitions(pinentry_tests PRIVATE TESMAR_TEST_ICON_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/")
  gtest_discover_tests(pinentry_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
endif()
if(TARGET tesmar_live_testbed)
  # PIN entry through the virtual PIN pads of a real pcscd; each case starts its own.
  add_executable(pinentry_live_tests pinentry_live_test.cpp ui_test_main.cpp)
  target_link_libraries(pinentry_live_tests PRIVATE tesmar_module tesmar_test_support tesmar_live_testbed GTest::gtest)
  gtest_discover_tests(pinentry_live_tests PROPERTIES LABELS integration RESOURCE_LOCK pcscd TIMEOUT 180
                       DISCOVERY_TIMEOUT 60)
endif()
