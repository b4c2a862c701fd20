# Session and login entry points called in-process against fake slots and tokens. Their
# own program, whose main points the trace at a file and keeps the library's own slots
# away.
add_executable(sessions_tests sessions_entry_test.cpp)
target_link_libraries(sessions_tests PRIVATE tesmar_module tesmar_test_support GTest::gtest)
gtest_discover_tests(sessions_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)

# The same through the built module (dlopen) and a real pcscd with the virtual readers;
# each case starts its own pcscd.
if(TARGET tesmar_live_testbed AND TARGET tesmar_cardsim)
  add_executable(sessions_live_tests sessions_live_test.cpp sessions_live_card_change_test.cpp)
  target_include_directories(sessions_live_tests PRIVATE ${PROJECT_SOURCE_DIR}/Pkcs11
                             ${PROJECT_SOURCE_DIR}/tests/integration)
  # PyKCS11 runs in a Python that was not built with the sanitizers: a sanitizer build of
  # the module needs their runtimes preloaded there.
  set(sessions_client_preload "")
  if(TESMAR_SANITIZE)
    foreach(runtime asan ubsan)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=lib${runtime}.so
                      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
      list(APPEND sessions_client_preload ${path})
    endforeach()
    list(JOIN sessions_client_preload ":" sessions_client_preload)
  endif()
  target_compile_definitions(sessions_live_tests PRIVATE
    TESMAR_MODULE_PATH="$<TARGET_FILE:tesmarp11>"
    SESSION_CLIENT_SCRIPT="${PROJECT_SOURCE_DIR}/tests/clients/session_login.py"
    SESSION_CLIENT_PRELOAD="${sessions_client_preload}")
  target_link_libraries(sessions_live_tests PRIVATE tesmar_cardsim tesmar_test_support tesmar_live_testbed
                        GTest::gtest_main ${CMAKE_DL_LIBS})
  add_dependencies(sessions_live_tests tesmarp11)
  gtest_discover_tests(sessions_live_tests PROPERTIES LABELS integration RESOURCE_LOCK pcscd TIMEOUT 180
                       DISCOVERY_TIMEOUT 60)
endif()
