# Slots, the token base, the fixed cache token and the smart-card token with its card
# profiles.
target_sources(tesmar_module PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/card_profile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/card_profiles_cos.cpp
  ${CMAKE_CURRENT_LIST_DIR}/card_profiles_eca.cpp
  ${CMAKE_CURRENT_LIST_DIR}/card_profiles_epa_qrt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/certificate_cache_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_fixed_cache_token.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_fixed_slot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_reader_slot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_scard_token.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_slot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_token.cpp
  ${CMAKE_CURRENT_LIST_DIR}/token_mechanisms.cpp
)
