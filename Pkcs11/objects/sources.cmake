# Object and attribute model.
target_sources(tesmar_module PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/attribute_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/certificate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/certificate_attributes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/default_update_pin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pin_store_key.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pin_store_memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_certificate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_encrypted_pin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_file_certificate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_scard_certificate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_secret_key.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_session_public_key.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_scard_infobox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_scard_flexbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_flag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_key.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_object.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_private_key.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_private_key_pin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/puk_unblock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_public_key.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_trust.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rsa_key_id.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unattended_verify.cpp
)
