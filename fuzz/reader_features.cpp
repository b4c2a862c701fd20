// The PC/SC part 10 feature table a terminal answers to the feature request: records of
// tag, length and a 4-byte control code, walked by CReader::GetPCSCReaderFeatures.
//
// Input: byte 0 picks the SCardControl result, bytes 1-2 the length the driver claims to
// have returned (it may claim more than the buffer holds), the rest is the answer.
// Whatever the answer, a feature stays readable only under a known tag, the result is
// exactly "a verify/modify pair is known", and the terminal counts as secure only then.
#include <cstdint>
#include <cstring>

#include "card/cicc.h"
#include "card/pcsc_calls.h"
#include "fuzz_check.h"
#include "fuzz_hives.h"
#include "reader/pkcs11_reader_pcsc.h"

using fuzz::check;

namespace {

struct Answer {
    LONG result = SCARD_S_SUCCESS;
    DWORD claimed = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
};
Answer g_answer;

const PcscCalls CALLS = [] {
    PcscCalls calls{};
    calls.isValidContext = [](SCARDCONTEXT) -> LONG { return SCARD_S_SUCCESS; };
    calls.transmit = [](SCARDHANDLE, const SCARD_IO_REQUEST*, const BYTE*, DWORD, SCARD_IO_REQUEST*, BYTE*,
                        DWORD*) -> LONG { return SCARD_E_NOT_TRANSACTED; };
    calls.reconnect = [](SCARDHANDLE, DWORD, DWORD, DWORD, DWORD*) -> LONG { return SCARD_S_SUCCESS; };
    calls.beginTransaction = [](SCARDHANDLE) -> LONG { return SCARD_S_SUCCESS; };
    calls.endTransaction = [](SCARDHANDLE, DWORD) -> LONG { return SCARD_S_SUCCESS; };
    calls.disconnect = [](SCARDHANDLE, DWORD) -> LONG { return SCARD_S_SUCCESS; };
    calls.releaseContext = [](SCARDCONTEXT) -> LONG { return SCARD_S_SUCCESS; };
    calls.control = [](SCARDHANDLE, DWORD, const void*, DWORD, void* out, DWORD outLength,
                       DWORD* returned) -> LONG {
        const size_t copied = g_answer.size < outLength ? g_answer.size : outLength;
        if (copied > 0)
            std::memcpy(out, g_answer.data, copied);
        *returned = g_answer.claimed;
        return g_answer.result;
    };
    return calls;
}();

class FuzzReader : public CPKCS11Reader_PCSC {
  public:
    explicit FuzzReader(const PcscReaderConfig& config) : CPKCS11Reader_PCSC(config, &CALLS) {}
    using CReader::GetPCSCReaderFeatures;
};

bool pairKnown(const FuzzReader& reader) {
    return (reader.feature(FEATURE_VERIFY_PIN_DIRECT) != 0 &&
            reader.feature(FEATURE_MODIFY_PIN_DIRECT) != 0) ||
           (reader.feature(FEATURE_VERIFY_PIN_START) != 0 && reader.feature(FEATURE_MODIFY_PIN_START) != 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::isolateHives();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    static const LONG RESULTS[] = {
        SCARD_S_SUCCESS,           SCARD_E_UNSUPPORTED_FEATURE,
        SCARD_E_SHARING_VIOLATION, SCARD_W_RESET_CARD,
        SCARD_E_INVALID_HANDLE,    SCARD_E_NO_SERVICE,
        SCARD_E_TIMEOUT,           LONG{50} /* Windows: not supported */,
    };
    g_answer.result = RESULTS[data[0] % (sizeof(RESULTS) / sizeof(RESULTS[0]))];
    g_answer.claimed = static_cast<DWORD>(data[1]) << 8 | data[2];
    g_answer.data = data + 3;
    g_answer.size = size - 3;

    PcscReaderConfig config;
    config.name = "Fuzz Reader 0";
    config.context = 0x5C;
    config.isSecure = true;
    FuzzReader reader(config);
    // A card held elsewhere is waited for as long as the reader time-out lasts: kept
    // short here, every input that answers "held" would otherwise wait the full default.
    reader.setCardWaitLimit(20);
    reader.connection()->update(0x77, 0x5C);
    const bool result = reader.GetPCSCReaderFeatures();

    check(result == pairKnown(reader), "result differs from the features found");
    // A passing failure (card held elsewhere, reset, no service) leaves the terminal as it
    // was; an answer, or a refusal of the request, decides.
    const bool decided = g_answer.result == SCARD_S_SUCCESS ||
                         g_answer.result == SCARD_E_UNSUPPORTED_FEATURE || g_answer.result == 50;
    if (decided)
        check(reader.isSecure() == result, "secure without a verify/modify pair");
    for (unsigned tag = CReader::FEATURE_COUNT; tag < 256; ++tag) {
        check(reader.feature(static_cast<uint8_t>(tag)) == 0, "feature under an unknown tag");
    }
    return 0;
}
