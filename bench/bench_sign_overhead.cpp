// Module overhead of a signature: C_SignInit + C_Sign through the module (CardOS card,
// card-PIN key after C_Login) against the same APDUs sent directly with SCardTransmit to
// the same virtual card, inside one PC/SC transaction as the module holds it. The
// sequence is the one the module sent for its first signature, read from the APDU log.
// Both are timed alternately in the same iterations; the benchmark's time is the
// module's, the counters give both and their ratio.
#include <benchmark/benchmark.h>
#include <winscard.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "live_bench_bed.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> bytesOf(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// A PC/SC connection of its own to the reader, shared with the module's.
class DirectCard {
public:
    explicit DirectCard(const std::string& reader) {
        if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &m_context) != SCARD_S_SUCCESS)
            throw std::runtime_error("SCardEstablishContext failed");
        DWORD protocol = 0;
        if (SCardConnect(m_context, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &m_card, &protocol) !=
            SCARD_S_SUCCESS) {
            SCardReleaseContext(m_context);
            throw std::runtime_error("SCardConnect failed");
        }
    }
    ~DirectCard() {
        SCardDisconnect(m_card, SCARD_LEAVE_CARD);
        SCardReleaseContext(m_context);
    }
    DirectCard(const DirectCard&) = delete;
    DirectCard& operator=(const DirectCard&) = delete;

    // Sends the commands in one transaction; false when one fails or the last answer is
    // not 9000.
    bool replay(const std::vector<std::vector<uint8_t>>& commands) {
        if (SCardBeginTransaction(m_card) != SCARD_S_SUCCESS) return false;
        bool ok = true;
        uint8_t answer[1024];
        for (const auto& command : commands) {
            DWORD length = sizeof(answer);
            if (SCardTransmit(m_card, SCARD_PCI_T1, command.data(), static_cast<DWORD>(command.size()), nullptr, answer,
                              &length) != SCARD_S_SUCCESS) {
                ok = false;
                break;
            }
            ok = length >= 2 && answer[length - 2] == 0x90 && answer[length - 1] == 0x00;
        }
        SCardEndTransaction(m_card, SCARD_LEAVE_CARD);
        return ok;
    }

private:
    SCARDCONTEXT m_context = 0;
    SCARDHANDLE m_card = 0;
};

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_SignModuleVersusPcsc(benchmark::State& state) {
    try {
        LiveBenchBed bed(1, {"cardos"});
        const CK_SESSION_HANDLE session = bed.openSession("1234");
        const CK_OBJECT_HANDLE key = bed.object(session, "SK.CH.EKEY");
        if (key == 0) throw std::runtime_error("key not found");
        std::vector<uint8_t> data = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
        data.resize(51, 0xA5);
        std::vector<uint8_t> signature(512);
        auto moduleSign = [&] {
            CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
            CK_ULONG length = signature.size();
            return bed->C_SignInit(session, &mechanism, key) == CKR_OK &&
                   bed->C_Sign(session, data.data(), data.size(), signature.data(), &length) == CKR_OK;
        };
        bed.newCommands();
        if (!moduleSign()) throw std::runtime_error("signature through the module failed");
        std::vector<std::vector<uint8_t>> sequence;
        for (const auto& hex : bed.newCommands()) sequence.push_back(bytesOf(hex));
        DirectCard direct(bed.testbed().readerName(0));
        if (!direct.replay(sequence)) throw std::runtime_error("direct replay failed");

        double moduleMs = 0, pcscMs = 0;
        for (auto _ : state) {
            Clock::time_point start = Clock::now();
            const bool signedOk = moduleSign();
            const double module = millisecondsSince(start);
            start = Clock::now();
            const bool replayed = direct.replay(sequence);
            const double pcsc = millisecondsSince(start);
            if (!signedOk || !replayed) {
                state.SkipWithError("a signature failed");
                break;
            }
            moduleMs += module;
            pcscMs += pcsc;
            state.SetIterationTime(module / 1000.0);
        }
        const double n = static_cast<double>(state.iterations());
        state.counters["module_ms"] = moduleMs / n;
        state.counters["pcsc_ms"] = pcscMs / n;
        state.counters["ratio"] = pcscMs > 0 ? moduleMs / pcscMs : 0;
        state.counters["apdus"] = static_cast<double>(sequence.size());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

BENCHMARK(BM_SignModuleVersusPcsc)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
