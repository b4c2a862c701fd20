// The two DES keys of the encrypted PIN store. They are derived from a random per-user
// secret kept in a file beside the user hive (folder 0700, file 0600), so that a copy
// of the hive alone does not reveal a stored PIN. The secret is created only when a
// PIN is stored, never by a read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Size of the secret file in bytes.
constexpr size_t PIN_STORE_SECRET_SIZE = 32;
// Name of the secret file in the user hive's folder.
extern const char* const PIN_STORE_SECRET_NAME;

// The secret file's path: PIN_STORE_SECRET_NAME in the folder of the user hive; empty
// when the user hive has no path.
std::string pinStoreSecretPath();

// K1 followed by K2 (16 bytes, odd parity set) into `keys`. `create` makes the secret
// when it is missing. False when there is no usable secret (`keys` then stays empty).
bool pinStoreKeys(bool create, std::vector<uint8_t>* keys);
