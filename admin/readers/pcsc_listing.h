// The names of the PC/SC readers the smart-card service knows, in the order it reports
// them. No service, no readers or a failing call: an empty list, no message.
#pragma once

#include <string>
#include <vector>

namespace Kolmara {

std::vector<std::string> listPcscReaders();

// The names in a PC/SC multi-string (names each ending in a zero byte, the list in a
// second one) of `size` bytes; stops at the end of the buffer whatever it holds.
std::vector<std::string> splitReaderList(const char* multi, size_t size);

}  // namespace Kolmara
