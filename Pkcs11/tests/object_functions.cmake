# The object functions (search, attributes, creation and destruction) through the built
# module (dlopen) and a real pcscd with the virtual readers; each case starts its own
# pcscd.
if(TARGET tesmar_live_testbed AND TARGET tesmar_cardsim)
  add_executable(object_functions_live_tests object_functions_live_test.cpp)
  target_include_directories(object_functions_live_tests PRIVATE ${PROJECT_SOURCE_DIR}/Pkcs11
                             ${PROJECT_SOURCE_DIR}/tests/integration)
  target_compile_definitions(object_functions_live_tests PRIVATE TESMAR_MODULE_PATH="$<TARGET_FILE:tesmarp11>")
  target_link_libraries(object_functions_live_tests PRIVATE tesmar_cardsim tesmar_test_support tesmar_live_testbed
                        OpenSSL::Crypto GTest::gtest_main ${CMAKE_DL_LIBS})
  add_dependencies(object_functions_live_tests tesmarp11)
  gtest_discover_tests(object_functions_live_tests PROPERTIES LABELS integration RESOURCE_LOCK pcscd TIMEOUT 180
                       DISCOVERY_TIMEOUT 60)
endif()
