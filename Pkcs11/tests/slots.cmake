# Token tests: the token base with its object table and the fixed cache token. Their own
# program, whose main points the trace at a file first.
add_executable(slots_tests
  slots_test_main.cpp
  slots_token_test.cpp
  slots_fixed_cache_token_test.cpp
  slots_cache_scan_test.cpp
  slots_slot_test.cpp
  objects_cert_fixtures.cpp
)
target_link_libraries(slots_tests PRIVATE tesmar_module tesmar_test_support OpenSSL::Crypto GTest::gtest)
gtest_discover_tests(slots_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)

# The smart-card token and its card profiles against simulated cards in the in-process
# reader. Same main as the token tests: the trace goes to a file the tests read.
if(TARGET tesmar_inproc_link)
  add_executable(token_tests
    slots_test_main.cpp
    token_profile_test.cpp
    token_login_test.cpp
  )
  target_link_libraries(token_tests PRIVATE tesmar_inproc_link tesmar_test_support GTest::gtest)
  gtest_discover_tests(token_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 120)
endif()
