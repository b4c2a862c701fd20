# Faults while applications use the module, through the built module (dlopen) and a real
# pcscd with the virtual readers: a card pulled in the middle of a signature, pcscd
# restarted between two calls, the dialog program killed while it asks for a PIN (on an
# X server of the test's own). Each case starts its own pcscd; a second application
# (PyKCS11) uses the module beside some of them.
if(TARGET tesmar_live_testbed AND TARGET tesmar_cardsim AND TARGET tesmar-dialog)
  add_executable(faults_live_tests faults_live_test.cpp)
  target_include_directories(faults_live_tests PRIVATE ${PROJECT_SOURCE_DIR}/Pkcs11
                             ${PROJECT_SOURCE_DIR}/tests/integration)
  # PyKCS11 runs in a Python that was not built with the sanitizers: a sanitizer build of
  # the module needs their runtimes preloaded there.
  set(faults_client_preload "")
  if(TESMAR_SANITIZE)
    foreach(runtime asan ubsan)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=lib${runtime}.so
                      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
      list(APPEND faults_client_preload ${path})
    endforeach()
    list(JOIN faults_client_preload ":" faults_client_preload)
  endif()
  target_compile_definitions(faults_live_tests PRIVATE
    TESMAR_MODULE_PATH="$<TARGET_FILE:tesmarp11>"
    TESMAR_DIALOG_PROGRAM="$<TARGET_FILE:tesmar-dialog>"
    SECOND_APPLICATION_SCRIPT="${PROJECT_SOURCE_DIR}/tests/clients/sign_on_request.py"
    SECOND_APPLICATION_PRELOAD="${faults_client_preload}")
  target_link_libraries(faults_live_tests PRIVATE tesmar_cardsim tesmar_test_support tesmar_live_testbed
                        GTest::gtest_main ${CMAKE_DL_LIBS})
  add_dependencies(faults_live_tests tesmarp11 tesmar-dialog)
  gtest_discover_tests(faults_live_tests PROPERTIES LABELS integration RESOURCE_LOCK pcscd TIMEOUT 300
                       DISCOVERY_TIMEOUT 60)
endif()
