// The CT-API test driver's configuration file (named by an environment variable, so any
// file a test or a user points it at).
//
// What parses gives ports from 1 to 65535, each once, and answers that fit the 255
// bytes a CT-API caller offers; what does not parse says why.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "terminal_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<ctapi_testbed::TerminalConfig> terminals;
    std::string problem;
    if (!ctapi_testbed::parseTerminalConfig(text, &terminals, &problem)) {
        fuzz::check(!problem.empty(), "refused without a reason");
        fuzz::check(terminals.empty(), "refused but terminals taken");
        return 0;
    }
    std::set<uint16_t> ports;
    for (const auto& terminal : terminals) {
        fuzz::check(terminal.port >= 1, "port 0 taken");
        fuzz::check(ports.insert(terminal.port).second, "port taken twice");
        fuzz::check(ctapi_testbed::manufacturerAnswer(terminal).size() <= 255, "answer longer than 255 bytes");
    }
    return 0;
}
