// Answers to the module, one line each on standard output. Called on the GUI
// thread only. Nothing else of the program writes to standard output.
#pragma once

#include <string>

namespace presenter {

void sendLine(const std::string& line);

} // namespace presenter
