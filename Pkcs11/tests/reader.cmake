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
