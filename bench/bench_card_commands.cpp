// Commands per operation: the APDUs the module sends for C_Login, for a signature
// (C_SignInit + C_Sign with the card-PIN key after C_Login) and for one certificate read
// (C_GetAttributeValue CKA_VALUE of the encryption certificate, about 670 bytes, with
// CacheCertificates off), counted in the simulator's APDU log, against the minimum the
// card needs. The minimum includes the module's identity check at the start of the call
// (the card in the reader must still be the token's card; counted as `identity`).
// docs/performance.md gives the reasoning behind each minimum.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "live_bench_bed.h"

namespace {

enum class Operation { Login, Sign, CertificateRead };

struct CardType {
    const char* name;     // card type of the test bed
    const char* cardPin;  // its card PIN (test PIN of the simulator)
    int identity;         // commands of the identity check
};
const CardType COS{"cardos", "1234", 1};     // GET DATA chip serial
const CardType ACOS{"acosid", "4321", 3};    // SELECT MF, SELECT EF 2F02, READ BINARY

// The card's own minimum for the operation, without the identity check.
int cardMinimum(Operation operation) {
    switch (operation) {
        case Operation::Login: return 1;            // VERIFY of the card PIN (a global PIN)
        case Operation::Sign: return 3;             // SELECT GewSig, MSE SET, PSO COMPUTE DIGITAL SIGNATURE
        // SELECT GewSig, SELECT EF, 3 x READ BINARY with Le 256 (a certificate of 513 to 768 bytes)
        case Operation::CertificateRead: return 5;
    }
    return 0;
}

// Runs the operation once; the commands it sent are counted by the caller. Empty on
// success, else what failed.
std::string runOnce(LiveBenchBed& bed, Operation operation, const CardType& card, CK_SESSION_HANDLE session,
                    CK_OBJECT_HANDLE key, CK_OBJECT_HANDLE certificate) {
    switch (operation) {
        case Operation::Login: {
            std::string pin = card.cardPin;
            const CK_RV rv = bed->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
            return rv == CKR_OK ? "" : "C_Login failed: " + std::to_string(rv);
        }
        case Operation::Sign: {
            CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
            std::vector<uint8_t> data = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                         0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
            data.resize(51, 0xA5);  // a SHA-256 DigestInfo
            std::vector<uint8_t> signature(512);
            CK_ULONG length = signature.size();
            CK_RV rv = bed->C_SignInit(session, &mechanism, key);
            if (rv == CKR_OK) rv = bed->C_Sign(session, data.data(), data.size(), signature.data(), &length);
            return rv == CKR_OK ? "" : "signature failed: " + std::to_string(rv);
        }
        case Operation::CertificateRead: {
            std::vector<uint8_t> value(4096);
            CK_ATTRIBUTE attribute{CKA_VALUE, value.data(), value.size()};
            const CK_RV rv = bed->C_GetAttributeValue(session, certificate, &attribute, 1);
            if (rv != CKR_OK) return "certificate read failed: " + std::to_string(rv);
            return attribute.ulValueLen > 4 && value[0] == 0x30 ? "" : "no certificate";
        }
    }
    return "unknown operation";
}

void BM_CardCommands(benchmark::State& state, const CardType& card, Operation operation) {
    try {
        LiveBenchBed bed(1, {card.name});
        const CK_SESSION_HANDLE session = bed.openSession(card.cardPin);
        const CK_OBJECT_HANDLE key = bed.object(session, "SK.CH.EKEY");
        const CK_OBJECT_HANDLE certificate = bed.object(session, "C.CH.EKEY");
        if (key == 0 || certificate == 0) throw std::runtime_error("key or certificate not found");
        size_t commands = 0;
        std::vector<std::string> last;
        for (auto _ : state) {
            if (operation == Operation::Login) {
                state.PauseTiming();
                bed->C_Logout(session);
                state.ResumeTiming();
            }
            state.PauseTiming();
            bed.newCommands();  // what came before is not this operation's
            state.ResumeTiming();
            const std::string failure = runOnce(bed, operation, card, session, key, certificate);
            if (!failure.empty()) {
                state.SkipWithError(failure.c_str());
                break;
            }
            state.PauseTiming();
            last = bed.newCommands();
            commands += last.size();
            state.ResumeTiming();
        }
        const double apdus = static_cast<double>(commands) / static_cast<double>(state.iterations());
        const int identity = card.identity;
        const int minimum = cardMinimum(operation) + identity;
        state.counters["apdus"] = apdus;
        state.counters["minimum"] = minimum;
        state.counters["identity"] = identity;
        state.counters["ratio"] = apdus / minimum;
        std::string sequence;
        for (const auto& c : last) {
            if (!sequence.empty()) sequence += ' ';
            sequence += c.substr(0, 8);
        }
        state.SetLabel(sequence);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

BENCHMARK_CAPTURE(BM_CardCommands, cardos_login, COS, Operation::Login)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CardCommands, cardos_sign, COS, Operation::Sign)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CardCommands, cardos_certificate_read, COS, Operation::CertificateRead)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CardCommands, acosid_login, ACOS, Operation::Login)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CardCommands, acosid_sign, ACOS, Operation::Sign)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CardCommands, acosid_certificate_read, ACOS, Operation::CertificateRead)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace
