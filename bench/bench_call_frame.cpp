// Calls per second through the module's call frame: C_GetInfo after C_Initialize, on the
// built module loaded with dlopen, with the trace off and with the trace at level 128.
// A bare call through a function pointer is the baseline the trace-off figure is held to.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cryptoki/cryptoki.h"

namespace {

// Loads the module with a machine hive of its own for one benchmark run.
class BenchModule {
public:
    explicit BenchModule(bool trace) {
        char pattern[] = "/tmp/bench_frame.XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        m_folder = pattern;
        std::ofstream hive(m_folder + "/machine.reg");
        hive << "Windows Registry Editor Version 5.00\n\n"
             << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client]\n";
        if (trace) {
            hive << "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\Trace]\n"
                 << "\"LogLevel\"=dword:00000080\n\"Filename\"=\"" << m_folder << "/trace.log\"\n";
        }
        hive.close();
        setenv("TESMAR_MACHINE_HIVE", (m_folder + "/machine.reg").c_str(), 1);
        setenv("TESMAR_USER_HIVE", (m_folder + "/user.reg").c_str(), 1);
        m_handle = dlopen(TESMAR_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (m_handle == nullptr) return;
        auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(m_handle, "C_GetFunctionList"));
        if (getList == nullptr || getList(&m_list) != CKR_OK || m_list->C_Initialize(nullptr) != CKR_OK) {
            m_list = nullptr;
        }
    }
    ~BenchModule() {
        if (m_list != nullptr) m_list->C_Finalize(nullptr);
        if (m_handle != nullptr) dlclose(m_handle);
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    CK_FUNCTION_LIST_PTR list() const { return m_list; }

private:
    std::string m_folder;
    void* m_handle = nullptr;
    CK_FUNCTION_LIST_PTR m_list = nullptr;
};

void runGetInfo(benchmark::State& state, bool trace) {
    BenchModule module(trace);
    if (module.list() == nullptr) {
        state.SkipWithError("module not loaded");
        return;
    }
    CK_INFO info;
    for (auto _ : state) {
        benchmark::DoNotOptimize(module.list()->C_GetInfo(&info));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_GetInfoTraceOff(benchmark::State& state) { runGetInfo(state, false); }
void BM_GetInfoTrace128(benchmark::State& state) { runGetInfo(state, true); }

__attribute__((noinline)) CK_RV bareGetInfo(CK_INFO_PTR info) {
    benchmark::DoNotOptimize(info);
    info->flags = 0;
    return CKR_OK;
}

void BM_BareFunctionCall(benchmark::State& state) {
    CK_RV (*volatile call)(CK_INFO_PTR) = bareGetInfo;
    CK_INFO info;
    for (auto _ : state) benchmark::DoNotOptimize(call(&info));
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_BareFunctionCall);
BENCHMARK(BM_GetInfoTraceOff);
BENCHMARK(BM_GetInfoTrace128);
