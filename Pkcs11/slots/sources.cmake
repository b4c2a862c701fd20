# Token base and the fixed cache token.
target_sources(tesmar_module PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_token.cpp
)
