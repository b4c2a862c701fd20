# The search state of a session, without a library.
add_executable(object_functions_tests object_functions_search_state_test.cpp)
target_link_libraries(object_functions_tests PRIVATE tesmar_module tesmar_test_support GTest::gtest_main)
gtest_discover_tests(object_functions_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)

# The object functions (search, attributes, creation and destruction) through the built
# module (dlopen) and a real pcscd with the virtual readers; each case starts its own
# pcscd.
if(TARGET tesmar_live_testbed AND TARGET tesmar_cardsim)
  add_executable(object_functions_live_tests object_functions_live_test.cpp object_functions_live_write_test.cpp
                 object_functions_live_stale_pin_test.cpp)
  # The stale-PIN test talks to the card through PC/SC as another program would.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(OBJECT_TESTS_PCSCLITE REQUIRED IMPORTED_TARGET libpcsclite)
  target_include_directories(object_functions_live_tests PRIVATE ${PROJECT_SOURCE_DIR}/Pkcs11
                             ${PROJECT_SOURCE_DIR}/tests/integration)
  # PyKCS11 runs in a Python that was not built with the sanitizers: a sanitizer build of
  # the module needs their runtimes preloaded there.
  set(object_client_preload "")
  if(TESMAR_SANITIZE)
    foreach(runtime asan ubsan)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=lib${runtime}.so
                      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
      list(APPEND object_client_preload ${path})
    endforeach()
    list(JOIN object_client_preload ":" object_client_preload)
  endif()
  target_compile_definitions(object_functions_live_tests PRIVATE
    TESMAR_MODULE_PATH="$<TARGET_FILE:tesmarp11>"
    OBJECT_CLIENT_SCRIPT="${PROJECT_SOURCE_DIR}/tests/clients/object_search.py"
    OBJECT_CLIENT_PRELOAD="${object_client_preload}")
  target_link_libraries(object_functions_live_tests PRIVATE tesmar_cardsim tesmar_test_support tesmar_live_testbed
                        OpenSSL::Crypto PkgConfig::OBJECT_TESTS_PCSCLITE GTest::gtest_main ${CMAKE_DL_LIBS})
  add_dependencies(object_functions_live_tests tesmarp11)
  gtest_discover_tests(object_functions_live_tests PROPERTIES LABELS integration RESOURCE_LOCK pcscd TIMEOUT 180
                       DISCOVERY_TIMEOUT 60)
endif()
