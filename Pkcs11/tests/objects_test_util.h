// Shared by the object tests: the process's trace text so far.
#pragma once

#include <string>

// Everything the trace wrote so far (the trace is on at the highest level).
std::string objectsTraceSoFar();
// Replaces the machine client values (registry export lines); the trace stays on.
void setObjectsMachineValues(const std::string& clientValues);
