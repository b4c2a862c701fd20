# Tests of the card layer: APDU encoding, identifiers, file descriptors, transports and the
# ISO 7816 operations against scripted cards.
add_executable(card_tests
  card_apdu_test.cpp
  card_fci_test.cpp
  card_ids_test.cpp
  card_mask_test.cpp
  card_scard_test.cpp
  card_transport_test.cpp
)
target_link_libraries(card_tests PRIVATE tesmar_module tesmar_test_support GTest::gtest_main)
gtest_discover_tests(card_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
