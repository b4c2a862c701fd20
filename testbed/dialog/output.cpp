#include "output.h"

#include <cstdio>

namespace presenter {

void sendLine(const std::string& line)
{
    // A failed write means the module is gone; its closed pipe also ends our
    // input, which ends the program, so the error is not reported here.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace presenter
