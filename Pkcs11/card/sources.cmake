# Card access: APDU transport, file identifiers and the ISO 7816 card operations.
target_sources(tesmar_module PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/apdu_mask.cpp
  ${CMAKE_CURRENT_LIST_DIR}/card_factory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/card_ids.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cicc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cicc_base.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cicc_ctapi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cicc_pcsc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fci_parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pcsc_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pcsc_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scard_crypto.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scard_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scard_select.cpp
)
include(${CMAKE_CURRENT_LIST_DIR}/cardtypes.cmake)
# The card connection talks to pcsc-lite's WinSCard directly.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PCSCLITE REQUIRED IMPORTED_TARGET libpcsclite)
target_link_libraries(tesmar_module PUBLIC PkgConfig::PCSCLITE)
