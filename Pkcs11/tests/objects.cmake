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
  objects_encrypted_pin_test.cpp
  objects_default_update_pin_test.cpp
)
target_link_libraries(objects_tests PRIVATE tesmar_module tesmar_test_support tesmar_cardsim GTest::gtest)
gtest_discover_tests(objects_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
# Card certificates against the simulated cards in the in-process reader.
if(TARGET tesmar_inproc_link)
  target_sources(objects_tests PRIVATE objects_scard_certificate_test.cpp objects_key_test.cpp
                 objects_private_key_pin_test.cpp objects_infobox_test.cpp)
  target_link_libraries(objects_tests PRIVATE tesmar_inproc_link)
endif()
# Card certificates through a real pcscd; each case starts its own pcscd.
if(TARGET tesmar_live_testbed AND TARGET tesmar_cardsim)
  add_executable(objects_live_tests objects_live_certificate_test.cpp objects_live_key_test.cpp
                 objects_live_infobox_test.cpp
                 objects_cert_fixtures.cpp)
  target_link_libraries(objects_live_tests PRIVATE tesmar_module tesmar_cardsim tesmar_test_support
                        tesmar_live_testbed GTest::gtest_main)
  gtest_discover_tests(objects_live_tests PROPERTIES LABELS integration RESOURCE_LOCK pcscd TIMEOUT 180
                       DISCOVERY_TIMEOUT 60)
endif()
