// C_Initialize + C_Finalize with 1, 4 and 16 virtual readers, a CardOS card in each, and
// C_FindObjects + C_GetAttributeValue(CKA_VALUE) over the card's certificates with
// CacheCertificates "No" and "Yes". The ratios are taken in the same run: each reader
// count against the single reader measured first, and the certificate search with the
// cache against the same search without it, on the same bed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "live_bench_bed.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds per C_Initialize + C_Finalize with one reader, kept for the ratios of the
// larger reader counts (registered after it).
double g_singleReaderMs = 0;

void BM_InitializeFinalize(benchmark::State& state) {
    const int readers = static_cast<int>(state.range(0));
    try {
        LiveBenchBed bed(readers, std::vector<std::string>(static_cast<size_t>(readers), "cardos"));
        size_t commands = 0;
        double totalMs = 0;
        for (auto _ : state) {
            const Clock::time_point start = Clock::now();
            const CK_RV initialized = bed->C_Initialize(nullptr);
            CK_ULONG slots = 0;
            const CK_RV listed = bed->C_GetSlotList(CK_TRUE, nullptr, &slots);
            const CK_RV finalized = bed->C_Finalize(nullptr);
            totalMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (initialized != CKR_OK || listed != CKR_OK || finalized != CKR_OK ||
                slots != static_cast<CK_ULONG>(readers)) {
                state.SkipWithError("C_Initialize, C_GetSlotList or C_Finalize failed");
                break;
            }
            state.PauseTiming();
            commands += bed.newCommands().size();
            state.ResumeTiming();
        }
        const double n = static_cast<double>(state.iterations());
        const double ms = totalMs / n;
        if (readers == 1) g_singleReaderMs = ms;
        state.counters["readers"] = readers;
        state.counters["ms_per_reader"] = ms / readers;
        state.counters["apdus"] = static_cast<double>(commands) / n;
        if (g_singleReaderMs > 0) state.counters["ratio_to_1"] = ms / g_singleReaderMs;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

BENCHMARK(BM_InitializeFinalize)->Arg(1)->Arg(4)->Arg(16)->Iterations(10)->Unit(benchmark::kMillisecond);

// One search for every certificate and the value of each, read as applications do:
// the length first, then the value. Returns the number of certificates, 0 on failure.
size_t findAndReadCertificates(LiveBenchBed& bed, CK_SESSION_HANDLE session) {
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_ATTRIBUTE wanted{CKA_CLASS, &certificateClass, sizeof(certificateClass)};
    CK_OBJECT_HANDLE found[16];
    CK_ULONG count = 0;
    if (bed->C_FindObjectsInit(session, &wanted, 1) != CKR_OK) return 0;
    const CK_RV rv = bed->C_FindObjects(session, found, 16, &count);
    bed->C_FindObjectsFinal(session);
    if (rv != CKR_OK) return 0;
    std::vector<uint8_t> value;
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE attribute{CKA_VALUE, nullptr, 0};
        if (bed->C_GetAttributeValue(session, found[i], &attribute, 1) != CKR_OK || attribute.ulValueLen == 0)
            return 0;
        value.resize(attribute.ulValueLen);
        attribute.pValue = value.data();
        if (bed->C_GetAttributeValue(session, found[i], &attribute, 1) != CKR_OK) return 0;
    }
    return count;
}

const char* const CACHE_NO = "\"CacheCertificates\"=\"No\"\n";
const char* const CACHE_YES = "\"CacheCertificates\"=\"Yes\"\n";

void BM_FindCertificatesCacheNoVersusYes(benchmark::State& state) {
    try {
        LiveBenchBed bed(1, {"cardos"}, CACHE_NO);
        const CK_SESSION_HANDLE session = bed.openSession();
        double noMs = 0, yesMs = 0;
        size_t noCommands = 0, yesCommands = 0, certificates = 0;
        for (auto _ : state) {
            for (const bool cache : {false, true}) {
                state.PauseTiming();
                bed.setMachineValues(cache ? CACHE_YES : CACHE_NO);
                // One search first: with the cache on, the values it reads stay in memory.
                if (cache && findAndReadCertificates(bed, session) == 0) state.SkipWithError("search failed");
                bed.newCommands();
                state.ResumeTiming();
                const Clock::time_point start = Clock::now();
                certificates = findAndReadCertificates(bed, session);
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                state.PauseTiming();
                const size_t commands = bed.newCommands().size();
                state.ResumeTiming();
                if (certificates == 0) {
                    state.SkipWithError("search failed");
                    break;
                }
                (cache ? yesMs : noMs) += ms;
                (cache ? yesCommands : noCommands) += commands;
            }
        }
        const double n = static_cast<double>(state.iterations());
        state.counters["certificates"] = static_cast<double>(certificates);
        state.counters["no_ms"] = noMs / n;
        state.counters["yes_ms"] = yesMs / n;
        state.counters["no_apdus"] = static_cast<double>(noCommands) / n;
        state.counters["yes_apdus"] = static_cast<double>(yesCommands) / n;
        state.counters["ratio"] = yesMs > 0 ? noMs / yesMs : 0;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

BENCHMARK(BM_FindCertificatesCacheNoVersusYes)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
