// The .reg reader of the registry hives (user and machine hive files are outside input:
// any user edits their own, and the machine hive may come from anywhere).
//
// Whatever parses must write back to a text that parses to the same content again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "reg_file_format.h"

namespace {

void roundTrip(std::string_view text, std::string_view root) {
    platform::reg::Tree tree;
    std::string problem;
    if (!platform::reg::parseHive(text, root, &tree, &problem)) {
        if (problem.empty()) {
            std::fprintf(stderr, "refused without a reason\n");
            std::abort();
        }
        return;
    }
    const std::string written = platform::reg::writeHive(tree, root);
    platform::reg::Tree again;
    if (!platform::reg::parseHive(written, root, &again, &problem)) {
        std::fprintf(stderr, "written hive does not parse: %s\n%s\n", problem.c_str(), written.c_str());
        std::abort();
    }
    if (platform::reg::writeHive(again, root) != written) {
        std::fprintf(stderr, "written hive reads back different:\n%s\n", written.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    roundTrip(text, platform::reg::kMachineRootName);
    roundTrip(text, platform::reg::kUserRootName);
    return 0;
}
