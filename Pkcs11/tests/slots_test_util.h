// Shared by the token tests.
#pragma once

#include <string>

// Everything the trace wrote so far (the trace is on at the highest level).
std::string slotsTraceSoFar();
// Rewrites the machine hive: the client key with `clientValues` (registry file lines,
// empty for none) and the trace settings.
void slotsUseMachineValues(const std::string& clientValues);
// The temporary folder that holds the hives and the trace.
const std::string& slotsTestFolder();
