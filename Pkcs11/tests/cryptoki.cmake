# Front-end pieces that need no library: DigestInfo recognition and the software
# signature checks.
add_executable(cryptoki_tests
  cryptoki_signature_check_test.cpp
)
target_link_libraries(cryptoki_tests PRIVATE tesmar_module tesmar_test_support OpenSSL::Crypto GTest::gtest_main)
gtest_discover_tests(cryptoki_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
