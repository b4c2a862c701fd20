# Readers: reader enumeration and settings, PC/SC and CT-API readers.
target_sources(tesmar_module PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_reader_ctapi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkcs11_reader_pcsc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pin_entry_pcsc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pin_messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pin_pad_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader_base.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader_factory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader_features.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader_polling.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader_settings.cpp
)
