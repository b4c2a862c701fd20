# Token tests: the token base with its object table and the fixed cache token. Their own
# program, whose main points the trace at a file first.
add_executable(slots_tests
  slots_test_main.cpp
  slots_token_test.cpp
  slots_fixed_cache_token_test.cpp
  slots_cache_scan_test.cpp
  objects_cert_fixtures.cpp
)
target_link_libraries(slots_tests PRIVATE tesmar_module tesmar_test_support OpenSSL::Crypto GTest::gtest)
gtest_discover_tests(slots_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
