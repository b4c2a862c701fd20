// The text form of a hive file: the registry export format, UTF-8.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Kolmara GmbH\Tesmar Client]
//   "Name"="text"            REG_SZ; only \\ and \" are escapes
//   @="text"                 the key's default value
//   "Count"=dword:0000002a   REG_DWORD, exactly 8 hex digits
//   "Blob"=hex:01,02,ab      REG_BINARY
//   "List"=hex(7):61,00,00   any other type N (hex); the list may go on over lines
//                            ending in "\"
//   ; comment
//
// Strings are stored as their UTF-8 bytes plus a terminating zero byte; hex lists are the
// value's bytes as they are. Section headers carry the full path including the root name,
// and a section makes its parent keys exist too. CRLF line ends are accepted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "reg_tree.h"

namespace platform::reg {

constexpr size_t kMaxValueBytes = size_t{1} << 20;      // one value
constexpr size_t kMaxHiveFileBytes = size_t{16} << 20;  // one hive file

constexpr std::string_view kMachineRootName = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kUserRootName = "HKEY_CURRENT_USER";

// Parses a whole hive file whose sections must lie below `rootName`. On success fills
// `out` and returns true. On failure leaves `out` untouched and sets `problem` to
// "line N: reason".
bool parseHive(std::string_view text, std::string_view rootName, Tree* out, std::string* problem);

// Writes the tree in the same format: keys in tree order, values in insertion order, long
// hex lists wrapped at about 80 columns. parseHive(writeHive(t)) gives t back.
std::string writeHive(const Tree& tree, std::string_view rootName);

}  // namespace platform::reg
