# Tests of the card layer: APDU encoding, identifiers, file descriptors, transports and the
# ISO 7816 operations against scripted cards.
add_executable(card_tests
  card_apdu_test.cpp
  card_fci_test.cpp
  card_ids_test.cpp
  card_mask_test.cpp
  card_pin_block_test.cpp
  card_scard_test.cpp
  card_transport_test.cpp
)
target_link_libraries(card_tests PRIVATE tesmar_module tesmar_test_support GTest::gtest_main)
gtest_discover_tests(card_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)

# The same layer against the card simulator through the in-process link.
if(TARGET tesmar_inproc_link)
  add_executable(card_sim_tests card_sim_test.cpp)
  target_link_libraries(card_sim_tests PRIVATE tesmar_inproc_link tesmar_test_support GTest::gtest_main)
  gtest_discover_tests(card_sim_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 120)
endif()

# PIN bytes left in freed memory: replaces the global allocation functions, so its own
# program.
add_executable(card_wipe_tests card_wipe_test.cpp)
target_link_libraries(card_wipe_tests PRIVATE tesmar_module tesmar_test_support GTest::gtest_main)
gtest_discover_tests(card_wipe_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)

# The trace writer is obtained once per process: the trace checks have their own program.
add_executable(card_trace_tests card_trace_test.cpp)
target_link_libraries(card_trace_tests PRIVATE tesmar_module tesmar_test_support GTest::gtest)
gtest_discover_tests(card_trace_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)

# Card base, card recognition and the CardOS / ACOS-ID classes: scripted cards and the
# card-type dialects of the simulator. Own main: the trace goes to a file the tests read.
if(TARGET tesmar_inproc_link)
  add_executable(cardtypes_tests
    cardtypes_test_main.cpp
    cardtypes_recognition_test.cpp
    cardtypes_commands_test.cpp
  )
  target_link_libraries(cardtypes_tests PRIVATE tesmar_inproc_link tesmar_test_support GTest::gtest)
  gtest_discover_tests(cardtypes_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 120)
endif()
if(TARGET tesmar_inproc_link)
  add_executable(cardtypes_sim_tests cardtypes_test_main.cpp cardtypes_sim_test.cpp)
  target_link_libraries(cardtypes_sim_tests PRIVATE tesmar_inproc_link tesmar_test_support GTest::gtest)
  gtest_discover_tests(cardtypes_sim_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 120)
endif()
if(TARGET tesmar_live_testbed AND TARGET tesmar_cardsim)
  # Starts its own pcscd: one at a time.
  add_executable(cardtypes_live_tests cardtypes_live_test.cpp)
  target_link_libraries(cardtypes_live_tests PRIVATE tesmar_module tesmar_cardsim tesmar_test_support
                        tesmar_live_testbed GTest::gtest_main)
  gtest_discover_tests(cardtypes_live_tests PROPERTIES LABELS integration RESOURCE_LOCK pcscd TIMEOUT 180
                       DISCOVERY_TIMEOUT 60)
endif()
if(TARGET tesmar_live_testbed AND TARGET tesmar_cardsim)
  # CardOS and ACOS-ID through a real pcscd and the module's reader factory: signatures,
  # decryption, PINs, card number and status, PIN pad, card changes. Each case starts its
  # own pcscd.
  add_executable(cardtypes_live_ops_tests
    cardtypes_live_sign_test.cpp
    cardtypes_live_pin_test.cpp
    cardtypes_live_pinpad_test.cpp
    cardtypes_live_swap_test.cpp
  )
  target_link_libraries(cardtypes_live_ops_tests PRIVATE tesmar_module tesmar_cardsim tesmar_test_support
                        tesmar_live_testbed GTest::gtest_main)
  gtest_discover_tests(cardtypes_live_ops_tests PROPERTIES LABELS integration RESOURCE_LOCK pcscd TIMEOUT 180
                       DISCOVERY_TIMEOUT 60)
endif()
