// Automatic mode: the module signs without asking the user (cash-register use,
// configured host programs, the automatic PIN entry).
#pragma once

bool isAutomaticMode();
// Machine value AutoPinEntry equals "YES", ignoring case.
bool isAutoPinEntry();
// Switched on for the process by the cash-register functions.
void setProcessAutomaticMode(bool on);
// Forgets the cached answer (tests, and a module that is initialised again).
void resetAutomaticModeCache();
