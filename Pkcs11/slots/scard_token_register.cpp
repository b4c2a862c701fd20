// The card activation exchange behind C_Register: steps 0 to 6, ordered by one progress
// value for the whole module. The steps that need the EPA card's own activation commands
// (authentication, certificate verification, the 48-byte processing) fail until its card
// class offers them.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "card/card_types.h"
#include "card/pkcs11_scard.h"
#include "objects/pkcs11_scard_certificate.h"
#include "slots/pkcs11_scard_token.h"
#include "slots/register_records.h"
#include "support/buffer.h"
#include "support/trace.h"
#include "support/vex_exception.h"

namespace {

constexpr int LEVEL = 3;
// Reserved before any card command, so an allocation failure returns CKR_HOST_MEMORY with the card
// untouched.
constexpr size_t WORK_BUFFER = 5000;
// Length of each ID_ICC, customer number and challenge part the steps copy.
constexpr size_t ID_LENGTH = 8;

// The module-wide progress of the activation: the last step that succeeded in order.
std::atomic<uint32_t> g_progress{0};

const uint8_t MF[] = {0x3F, 0x00};
const uint8_t DF_ENCRYPTION[] = {0xDF, 0x71};
const uint8_t EF_STATUS[] = {0xC0, 0x03};
const uint8_t EF_RECORDS_BASE[] = {0x00, 0x02};
const uint8_t READ_AT_5[] = {0x00, 0xB0, 0x00, 0x05};
const uint8_t ANSWER_PREFIX[] = {0x99, 0x02, 0x90, 0x00, 0x8E, 0x04};

constexpr CardResult ALL_REFUSED = CARD_E_BAD_ARGUMENT;  // 0x80000001
constexpr CardResult SOME_REFUSED = CARD_E_NO_DATA;      // 0x80000002

// A step runs only at g_progress >= needs; success stores `after`, which may lower the progress.
struct StepRule {
    uint32_t needs;  // smallest progress value the step runs at
    uint32_t after;  // progress value after success
};

// Steps 7 and above have no rule. Example: step 5 needs 4 and leaves 5.
bool ruleOf(uint32_t step, StepRule* rule) {
    static const StepRule RULES[] = {{0, 0}, {0, 1}, {1, 2}, {2, 3}, {0, 4}, {4, 5}, {5, 6}};
    if (step >= std::size(RULES)) return false;
    *rule = RULES[step];
    return true;
}

}  // namespace

// No step rule applies here: setRegisterProgress(5) lets step 6 pass the check.
uint32_t registerProgress() { return g_progress.load(); }

void setRegisterProgress(uint32_t value) { g_progress.store(value); }

CK_RV PKCS11SCardToken::registerStep(uint32_t step, const uint8_t* input, size_t inputLength, uint8_t* output,
                                     size_t outputLength) {
    static const char* const M = "register";
    std::vector<uint8_t> produced;
    try {
        produced.reserve(WORK_BUFFER);
    } catch (const std::bad_alloc&) {
        return CKR_HOST_MEMORY;
    }
    // Checked before the step rule: outside automatic mode the progress never changes.
    if (!m_automaticMode) {
        logTrace(this, M, "only in automatic mode.\n", LEVEL, 0);
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    StepRule rule;
    // Example: at progress 0, step 3 (needs 2) is refused, but step 4 sets progress 4, which then
    // admits step 3.
    if (!ruleOf(step, &rule) || g_progress.load() < rule.needs || m_card == nullptr) {
        logTracef(this, M, LEVEL, 0, "step %u refused at progress %u.\n", static_cast<unsigned>(step),
                  static_cast<unsigned>(g_progress.load()));
        return CKR_FUNCTION_FAILED;
    }
    if (input == nullptr) inputLength = 0;
    CK_RV result = CKR_FUNCTION_FAILED;
    try {
        // Steps 1, 2 and 5 fall to default and fail; steps 3 and 6 differ only in the record
        // count.
        switch (step) {
            case 0: result = registerStep0(produced); break;
            case 3: result = registerStep3and6(input, inputLength, 2); break;
            case 4: result = registerStep4(produced); break;
            case 6: result = registerStep3and6(input, inputLength, 3); break;
            default:
                logTracef(this, M, 0, 0, "step %u needs the activation commands of the EPA card, which this card "
                                         "class does not offer.\n", static_cast<unsigned>(step));
                break;
        }
    } catch (const std::bad_alloc&) {
        return CKR_HOST_MEMORY;
    } catch (const Vex::CException&) {
        result = CKR_FUNCTION_FAILED;
    }
    if (result != CKR_OK) produced.clear();
    // Steps 3 and 6 also advance on ALL_REFUSED, still returning it; SOME_REFUSED does not. A
    // successful step 0 stores 0 and resets the progress.
    if (result == CKR_OK || ((step == 3 || step == 6) && result == ALL_REFUSED)) {
        g_progress.store(rule.after);
        // After step 3 or 6 the matching certificate object is read again from the card.
        if (step == 3 && m_signatureCertificate != nullptr) m_signatureCertificate->readCertificate();
        if (step == 6 && m_encryptionCertificate != nullptr) m_encryptionCertificate->readCertificate();
    }
    // Progress is already stored here; with no output buffer, any produced bytes give
    // CKR_BUFFER_TOO_SMALL.
    if (output == nullptr) outputLength = 0;
    if (outputLength < produced.size()) return CKR_BUFFER_TOO_SMALL;
    if (!produced.empty()) std::memcpy(output, produced.data(), produced.size());
    return result;
}

// Text other than even-length lower-case hexadecimal leaves the ID empty; true needs at least 8
// bytes, i.e. 16 hex characters.
bool PKCS11SCardToken::readIdIcc(const char* method, CBuffer& id) {
    const std::string number = m_card->getCardNumber();
    id.clear();
    try {
        id.fromHex(number.c_str());
    } catch (const Vex::CException&) {
        id.clear();
    }
    logTracef(this, method, LEVEL, 0, "ID_ICC: %s\n", id.toHex().c_str());
    return id.size() >= ID_LENGTH;
}

// Output: 8 bytes ID_ICC, 8 bytes customer number (zeros if missing or short), 3 version bytes,
// plus one sub-type byte for EPA: 19 or 20 bytes.
CK_RV PKCS11SCardToken::registerStep0(std::vector<uint8_t>& out) {
    static const char* const M = "RegisterStep0";
    CBuffer id;
    if (m_card->changeDF(CDFID(MF)) != CARD_OK || !readIdIcc(M, id)) return CKR_FUNCTION_FAILED;
    out.assign(id.data(), id.data() + ID_LENGTH);
    CBuffer customer;
    if (m_card->getCustomerNumber(customer) && customer.size() >= ID_LENGTH)
        out.insert(out.end(), customer.data(), customer.data() + ID_LENGTH);
    else
        out.insert(out.end(), ID_LENGTH, 0x00);
    // Closed before the command's result is checked, so a failed read leaves no file open.
    const int32_t handle = m_card->open(CFID(EF_RECORDS_BASE));
    if (handle < 0) return CKR_FUNCTION_FAILED;
    CBuffer answer;
    const CardResult sent = m_card->directIO(READ_AT_5, CBuffer(), answer);
    m_card->close(handle);
    if (sent != CARD_OK) return CKR_FUNCTION_FAILED;
    uint8_t version[3] = {0, 0, 0};
    // A short answer leaves zeros; otherwise the first byte keeps its low half: 0x35 0x01 0x02
    // gives 0x05 0x01 0x02.
    if (answer.size() >= 3) {
        std::memcpy(version, answer.data(), 3);
        version[0] &= 0x0F;
    }
    out.insert(out.end(), version, version + 3);
    const bool epa = m_card->getType() == TESMAR_EPA;
    if (epa) out.push_back(static_cast<uint8_t>(m_card->getSubType()));
    logTracef(this, M, LEVEL, 0, "returns 0x00, SubType=%d\n", static_cast<int>(m_card->getSubType()));
    return CKR_OK;
}

// Output, 18 bytes: ID_ICC, the first 8 challenge bytes and 2 status bytes.
CK_RV PKCS11SCardToken::registerStep4(std::vector<uint8_t>& out) {
    static const char* const M = "RegisterStep4";
    if (m_card->changeDF(CDFID(DF_ENCRYPTION)) != CARD_OK) return CKR_FUNCTION_FAILED;
    CBuffer status;
    const int32_t handle = m_card->open(CFID(EF_STATUS));
    // Without the status file the status is 00 01; the read's result is unchecked, and a short
    // status is padded with zeros.
    if (handle >= 0) {
        m_card->read(handle, status, 10);
        m_card->close(handle);
    } else {
        const uint8_t unknown[] = {0x00, 0x01};
        status.assign(unknown, sizeof(unknown));
    }
    CBuffer id, challenge;
    if (!readIdIcc(M, id)) return CKR_FUNCTION_FAILED;
    if (m_card->getChallenge(challenge) != CARD_OK || challenge.size() < ID_LENGTH) return CKR_FUNCTION_FAILED;
    out.assign(id.data(), id.data() + ID_LENGTH);
    out.insert(out.end(), challenge.data(), challenge.data() + ID_LENGTH);
    for (size_t i = 0; i < 2; ++i) out.push_back(i < status.size() ? status.data()[i] : 0x00);
    return CKR_OK;
}

// The walk's result decides failure; the counts only pick among CKR_OK, ALL_REFUSED and
// SOME_REFUSED.
CK_RV PKCS11SCardToken::registerStep3and6(const uint8_t* input, size_t length, int records) {
    static const char* const M = "RegisterStep3and6";
    int accepted = 0, refused = 0;
    const RecordWalk walk = walkRegisterRecords(input, length, records, [&](const RegisterCommand& command) {
        // High byte first: file 0x1234 selects 12 34.
        if (command.file != 0) {
            const uint8_t fid[2] = {static_cast<uint8_t>(command.file >> 8), static_cast<uint8_t>(command.file)};
            if (m_card->changeEF(CFID(fid)) != CARD_OK) {
                logTrace(this, M, "file cannot be selected.\n", LEVEL, 0);
                return false;
            }
        }
        CBuffer answer;
        const CardResult r = m_card->directIO(command.header, CBuffer(command.data, command.dataLength), answer);
        // Counted as refused, not as a failure of the record.
        if (r == cardSwError(0x6984) || r == cardSwError(0x6985)) {
            ++refused;
            return true;
        }
        // Counted neither as accepted nor as refused.
        if (r == cardSwError(0x6A88)) {
            logTrace(this, M, "Returncode 0x6a88 ignored.\n", LEVEL, 0);
            return true;
        }
        // At least 10 bytes: the fixed 6-byte prefix, then the record's 4 checksum bytes; later
        // bytes are ignored.
        const bool answered = r == CARD_OK && answer.size() >= sizeof(ANSWER_PREFIX) + 4 &&
                              std::memcmp(answer.data(), ANSWER_PREFIX, sizeof(ANSWER_PREFIX)) == 0 &&
                              std::memcmp(answer.data() + sizeof(ANSWER_PREFIX), command.checksum, 4) == 0;
        if (!answered) {
            logTracef(this, M, LEVEL, 0, "command failed: 0x%x.\n", static_cast<unsigned>(r));
            return false;
        }
        ++accepted;
        return true;
    });
    if (walk == RecordWalk::Malformed) logTrace(this, M, "malformed records.\n", LEVEL, 0);
    if (walk != RecordWalk::Done) return CKR_FUNCTION_FAILED;
    // Two refused and one accepted give SOME_REFUSED; two refused and none accepted give
    // ALL_REFUSED; only ignored status words give CKR_OK.
    if (refused > 0) return accepted == 0 ? ALL_REFUSED : SOME_REFUSED;
    return CKR_OK;
}
