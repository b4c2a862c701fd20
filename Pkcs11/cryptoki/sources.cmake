# The Cryptoki front end: the call frame, the library object and one file per family of
# entry points.
target_sources(tesmar_module PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/call_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/digest_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry_attributes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry_find.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry_general.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry_login.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry_objects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry_pending.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry_sign_verify.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry_slot_token.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry_unsupported.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry_vendor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame_lookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/function_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/library_guard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/module_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/object_access.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_library.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader_warnings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rsa_pss.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_close.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_find.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_infobox_entries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_lookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_sign.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_verify.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signature_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/slot_event_wait.cpp
  ${CMAKE_CURRENT_LIST_DIR}/slot_use.cpp
  ${CMAKE_CURRENT_LIST_DIR}/token_login.cpp
)
