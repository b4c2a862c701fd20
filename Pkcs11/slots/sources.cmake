# Slots, the token base, the smart-card token and the fixed cache token.
target_sources(tesmar_module PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/certificate_cache_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_fixed_cache_token.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_fixed_slot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_reader_slot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_scard_token.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_slot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_token.cpp
)
