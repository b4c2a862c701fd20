# Object model tests. Their own program, whose main points the trace at a file first,
# so that the trace texts of the objects can be checked.
add_executable(objects_tests
  objects_test_main.cpp
  objects_attribute_test.cpp
  objects_object_test.cpp
  objects_trust_test.cpp
  objects_crypto_context_test.cpp
  objects_cert_fixtures.cpp
  objects_certificate_test.cpp
  objects_file_certificate_test.cpp
)
target_link_libraries(objects_tests PRIVATE tesmar_module tesmar_test_support tesmar_cardsim GTest::gtest)
gtest_discover_tests(objects_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
