// Machine settings read directly below the client key, without the configurator:
// each read opens the key, reads one value and closes the key again.
#pragma once

#include <string>

// True when the machine value `name` is a text equal to "YES", ignoring case. An
// unreadable value counts as empty.
bool isYes(const char* name);

// Number of reader entries ("Reader0", "Reader1", ...) the reader factory examines:
// the machine value MaxReaderCount, read once per process; 6 when missing.
int maxReaderCount();

// Whether the machine key "<client key>\<subkeyPath>" exists.
bool machineKeyExists(const std::string& subkeyPath);
