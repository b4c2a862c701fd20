# Signing and verification through the built module (dlopen) and a real pcscd with the
# virtual readers; each case starts its own pcscd.
if(TARGET tesmar_live_testbed AND TARGET tesmar_cardsim)
  add_executable(sign_verify_live_tests sign_verify_live_test.cpp)
  target_include_directories(sign_verify_live_tests PRIVATE ${PROJECT_SOURCE_DIR}/Pkcs11
                             ${PROJECT_SOURCE_DIR}/tests/integration)
  target_compile_definitions(sign_verify_live_tests PRIVATE TESMAR_MODULE_PATH="$<TARGET_FILE:tesmarp11>")
  target_link_libraries(sign_verify_live_tests PRIVATE tesmar_cardsim tesmar_test_support tesmar_live_testbed
                        OpenSSL::Crypto GTest::gtest_main ${CMAKE_DL_LIBS})
  add_dependencies(sign_verify_live_tests tesmarp11)
  gtest_discover_tests(sign_verify_live_tests PROPERTIES LABELS integration RESOURCE_LOCK pcscd TIMEOUT 300
                       DISCOVERY_TIMEOUT 60)
endif()

# The signing state in-process against a simulated card.
if(TARGET tesmar_inproc_link)
  add_executable(signing_tests signing_session_test.cpp rsa_pss_test.cpp)
  target_link_libraries(signing_tests PRIVATE tesmar_module tesmar_cardsim tesmar_inproc_link tesmar_test_support
                        GTest::gtest_main)
  gtest_discover_tests(signing_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
endif()

# The commands one signature and one certificate read send to the card, counted in the
# test bed's APDU log.
if(TARGET tesmar_live_testbed AND TARGET tesmar_cardsim)
  add_executable(card_commands_live_tests card_commands_live_test.cpp)
  target_include_directories(card_commands_live_tests PRIVATE ${PROJECT_SOURCE_DIR}/Pkcs11
                             ${PROJECT_SOURCE_DIR}/tests/integration)
  target_compile_definitions(card_commands_live_tests PRIVATE TESMAR_MODULE_PATH="$<TARGET_FILE:tesmarp11>")
  target_link_libraries(card_commands_live_tests PRIVATE tesmar_cardsim tesmar_test_support tesmar_live_testbed
                        GTest::gtest_main ${CMAKE_DL_LIBS})
  add_dependencies(card_commands_live_tests tesmarp11)
  gtest_discover_tests(card_commands_live_tests PROPERTIES LABELS integration RESOURCE_LOCK pcscd TIMEOUT 300
                       DISCOVERY_TIMEOUT 60)
endif()
