# Card base used by the tokens, card recognition and the card-type classes.
target_sources(tesmar_module PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/atr_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auto_pin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pin_block.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_scard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_scard_sign.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scard_factory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scard_not_ready.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scard_tesmar_acosid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scard_tesmar_cos.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scard_tesmar_cos_sign.cpp
)
