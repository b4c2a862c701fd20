// Registry reads per second from a machine hive of a few hundred values. Every read goes
// the way the module's settings lookups go: open the key, read a DWORD, close the key.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry.h"

namespace {

using namespace platform;

constexpr int kKeys = 10;
constexpr int kValuesPerKey = 30;

// The hive file in a temporary folder, written once for all benchmarks and removed at exit.
class BenchHive {
  public:
    BenchHive() {
        char folder[] = "/tmp/bench_registry.XXXXXX";
        if (::mkdtemp(folder) == nullptr)
            return;
        folder_ = folder;
        std::string path = folder_ + "/machine.reg";
        std::ofstream out(path);
        out << "Windows Registry Editor Version 5.00\n";
        for (int k = 0; k < kKeys; ++k) {
            std::string key = "SOFTWARE\\Kolmara GmbH\\Tesmar Client\\Group" + std::to_string(k);
            out << "\n[HKEY_LOCAL_MACHINE\\" << key << "]\n";
            for (int v = 0; v < kValuesPerKey; ++v) {
                char line[64];
                std::snprintf(line, sizeof line, "\"Setting%02d\"=dword:%08x\n", v, k * 100 + v);
                out << line;
                // Look the names up in another case than stored, as callers do.
                reads_.emplace_back(key, "SETTING" + std::to_string(100 + v).substr(1));
            }
            out << "\"Label\"=\"group " << k << "\"\n";
        }
        out.close();
        ::setenv("TESMAR_MACHINE_HIVE", path.c_str(), 1);
        ok_ = regHiveProblem(RegHive::LocalMachine).empty();
    }
    ~BenchHive() {
        std::error_code ignored;
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, ignored);
    }

    bool ok() const { return ok_; }
    const std::vector<std::pair<std::string, std::string>>& reads() const { return reads_; }

  private:
    std::string folder_;
    bool ok_ = false;
    std::vector<std::pair<std::string, std::string>> reads_;  // key path, value name
};

const BenchHive& hive() {
    static BenchHive instance;
    return instance;
}

void BM_RegistryOpenReadClose(benchmark::State& state) {
    if (!hive().ok()) {
        state.SkipWithError("cannot build the hive file");
        return;
    }
    const auto& reads = hive().reads();
    size_t next = 0;
    for (auto _ : state) {
        const auto& [key, name] = reads[next];
        next = (next + 1) % reads.size();
        HREGKEY handle = nullptr;
        uint32_t value = 0;
        if (regOpenKey(regRoot(RegHive::LocalMachine), key, RegAccess::Read, &handle) != REG_STATUS_OK ||
            regGetDword(handle, name, &value) != REG_STATUS_OK) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(value);
        regCloseKey(handle);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegistryOpenReadClose);

// The same reads through one open handle: the cost of a value read alone.
void BM_RegistryReadOpenHandle(benchmark::State& state) {
    if (!hive().ok()) {
        state.SkipWithError("cannot build the hive file");
        return;
    }
    const auto& reads = hive().reads();
    HREGKEY handle = nullptr;
    if (regOpenKey(regRoot(RegHive::LocalMachine), reads.front().first, RegAccess::Read, &handle) !=
        REG_STATUS_OK) {
        state.SkipWithError("open failed");
        return;
    }
    size_t next = 0;
    for (auto _ : state) {
        uint32_t value = 0;
        if (regGetDword(handle, reads[next].second, &value) != REG_STATUS_OK) {
            state.SkipWithError("read failed");
            break;
        }
        next = (next + 1) % kValuesPerKey;
        benchmark::DoNotOptimize(value);
    }
    regCloseKey(handle);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegistryReadOpenHandle);

}  // namespace
