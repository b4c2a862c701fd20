// The card types that are recognised before their card commands exist, with the
// subtype probes that recognition needs.
#include <winscard.h>

#include <algorithm>

#include "card/capdu.h"
#include "card/card_types.h"
#include "card/scard_not_ready.h"
#include "card/scard_tesmar_eca.h"
#include "card/scard_tesmar_epa_qrt.h"
#include "support/trace.h"

namespace {
const uint8_t EPA_DF_SIG[] = {0xDF, 0x70};
const uint8_t EPA_EF_VERSION[] = {0xD0, 0x02};
// Content of the version file that marks the newer EPA subtype, compared byte for byte in
// probeSubtype.
const uint8_t EPA_NEWER_MARK[] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const uint8_t EPA_DF_ENC[] = {0xDF, 0x71};
const uint8_t EPA_EF_CARD_NUMBER[] = {0xD0, 0x01};
const uint8_t MASTER_FILE[] = {0x3F, 0x00};
const uint8_t EPA_EF_INIT_TABLE[] = {0x00, 0x05};
// The initialisation table of the cards without correspondence proof.
const uint8_t KNOWN_INIT_TABLE[] = {0x02, 0x50, 0x35, 0x43, 0x43, 0x30, 0x33, 0x36, 0x20, 0x20, 0x20, 0x20,
                                    0x20, 0x41, 0x54, 0x30, 0x30, 0x30, 0x34, 0x45, 0x42, 0x45, 0x42, 0x35};
constexpr size_t CARD_NUMBER_LENGTH = 8;
// ATR bytes 11 to 18: the customer number (EPA) or the card number (QRT).
constexpr size_t ATR_NUMBER_OFFSET = 11;

// Returns an empty buffer for ATRs shorter than 19 bytes. A 20-byte ATR yields the bytes at
// indices 11 to 18.
CBuffer atrNumber(const CBuffer& atr) {
    if (atr.size() < ATR_NUMBER_OFFSET + CARD_NUMBER_LENGTH) return CBuffer();
    return CBuffer(atr.data() + ATR_NUMBER_OFFSET, CARD_NUMBER_LENGTH);
}
// probeSubtype makes this many tries. A failed open counts as one try.
constexpr int EPA_VERSION_ATTEMPTS = 3;
const uint8_t ECA_AID_DF_INFO[] = {0xD0, 0x40, 0x00, 0x00, 0x17, 0x00, 0x18, 0x01};
const uint8_t ECA_EF_VERSION[] = {0xC0, 0x02};
}  // namespace

// The PC/SC unsupported-card code is returned in the CardResult type for commands these classes do
// not provide.
CardResult CPKCS11SCard_NotReady::unsupported() { return static_cast<CardResult>(SCARD_E_CARD_UNSUPPORTED); }

// Sends a header with Le 00 and collects the response data. out is cleared first so that a result
// never mixes with earlier content.
CardResult CPKCS11SCard_NotReady::serialCommand(const char* traceName, uint8_t cla, uint8_t ins, uint8_t p1,
                                                uint8_t p2, CBuffer& out) {
    logTrace(this, traceName, "started.\n", 3, TRACE_ENTER);
    out.clear();
    CApdu apdu(cla, ins, p1, p2, 0x00);
    const CardResult r = commandWithData(apdu, out);
    logTracef(this, traceName, 3, TRACE_LEAVE, "returned: 0x%x.\n", r);
    return r;
}

CPKCS11SCard_TesmarEPA::CPKCS11SCard_TesmarEPA(CICC* connection, CCardReaderLink* reader, const CBuffer& atr)
    : CPKCS11SCard_NotReady(connection, reader, TESMAR_EPA, EPA_SUBTYPE_FIRST) {
    setATR(atr);
    getInitTab();
    getCardNumber();
    // The serial read here is what the card check compares with later.
    if (getSerial(m_serial) != CARD_OK) m_serial.clear();
    m_customerNumber = atrNumber(atr);
    probeSubtype();
}

CardResult CPKCS11SCard_TesmarEPA::getInitTab() {
    static const char* const M = "CPKCS11SCard_TesmarEPA::getInitTab";
    logTrace(this, M, "started.\n", 3, TRACE_ENTER);
    CardResult r = changeDF(CDFID(MASTER_FILE));
    if (r == CARD_OK) r = changeEF(CFID(EPA_EF_INIT_TABLE));
    if (r == CARD_OK) {
        // A raw READ BINARY with Le 00 on the EF just selected, without going through the
        // open-file table.
        CApdu read(0x00, 0xB0, 0x00, 0x00, 0x00);
        r = exchange(read);
        if (r == CARD_OK && read.SW == 0x9000) {
            // Only the shorter of the two lengths is compared. A 10-byte response, for example, is
            // checked against the first 10 table bytes.
            const size_t n = std::min(read.response.size(), sizeof(KNOWN_INIT_TABLE));
            if (std::equal(read.response.begin(), read.response.begin() + static_cast<std::ptrdiff_t>(n),
                           KNOWN_INIT_TABLE))
                m_correspondenceProof = false;
        }
    }
    logTracef(this, M, 3, TRACE_LEAVE, "returned: 0x%x.\n", r);
    return r;
}

std::string CPKCS11SCard_TesmarEPA::getCardNumber() {
    // The card number is cached. Any failure leaves it empty, so the next call tries again.
    // Exactly 8 bytes read give a 16-character hex string.
    if (!m_cardNumber.empty()) return m_cardNumber;
    if (changeDF(CDFID(EPA_DF_ENC)) != CARD_OK) return m_cardNumber;
    const int32_t handle = open(CFID(EPA_EF_CARD_NUMBER));
    if (handle < 0) return m_cardNumber;
    CBuffer number;
    if (read(handle, number, static_cast<int32_t>(CARD_NUMBER_LENGTH)) == static_cast<int32_t>(CARD_NUMBER_LENGTH))
        m_cardNumber = number.toHex();
    close(handle);
    return m_cardNumber;
}

bool CPKCS11SCard_TesmarEPA::getCustomerNumber(CBuffer& out) const {
    // Returns false when the ATR was too short to hold the number.
    if (m_customerNumber.empty()) return false;
    out = m_customerNumber;
    return true;
}

CardResult CPKCS11SCard_TesmarEPA::getSerial(CBuffer& out) {
    return serialCommand("CPKCS11SCard_TesmarEPA::getSerial", 0x80, 0xF6, 0x00, 0x00, out);
}

void CPKCS11SCard_TesmarEPA::probeSubtype() {
    // Without the signature DF the subtype stays EPA_SUBTYPE_FIRST from the constructor.
    if (changeDF(CDFID(EPA_DF_SIG)) != CARD_OK) {
        logTrace(this, "getAcosApplication", "Cannot change to TESMAR_EPA_FID_DF_SIG\n", 0, 0);
        return;
    }
    const CBuffer newer(EPA_NEWER_MARK, sizeof(EPA_NEWER_MARK));
    // A file that cannot be opened, or whose content differs from the mark, uses up one of the
    // three attempts. Only an exact match switches the subtype.
    for (int attempt = 0; attempt < EPA_VERSION_ATTEMPTS; ++attempt) {
        const int32_t handle = open(CFID(EPA_EF_VERSION));
        if (handle < 0) continue;
        CBuffer content;
        read(handle, content, static_cast<int32_t>(sizeof(EPA_NEWER_MARK)));
        close(handle);
        if (content == newer) {
            setSubType(EPA_SUBTYPE_NEWER);
            return;
        }
    }
}

CPKCS11SCard_TesmarQRT::CPKCS11SCard_TesmarQRT(CICC* connection, CCardReaderLink* reader, const CBuffer& atr)
    : CPKCS11SCard_NotReady(connection, reader, TESMAR_QRT, 0) {
    setATR(atr);
    // The card number comes from the ATR alone. It is empty when the ATR is too short.
    m_cardNumber = atrNumber(atr).toHex();
    if (getSerial(m_serial) != CARD_OK) m_serial.clear();
}

CardResult CPKCS11SCard_TesmarQRT::getSerial(CBuffer& out) {
    return serialCommand("CPKCS11SCard_TesmarQRT::getSerial", 0x80, 0xF6, 0x00, 0x00, out);
}

CPKCS11SCard_TesmarECA::CPKCS11SCard_TesmarECA(CICC* connection, CCardReaderLink* reader, const CBuffer& atr,
                                               int32_t subType)
    : CPKCS11SCard_NotReady(connection, reader, TESMAR_ECA, subType) {
    setATR(atr);
    if (getSerial(m_serial) != CARD_OK) m_serial.clear();
    // Only the second-ATR subtype gets the version probe. The others keep the sub-subtype they
    // start with.
    if (subType == ECA_SUBTYPE_SECOND_ATR) probeVersion();
}

CardResult CPKCS11SCard_TesmarECA::getSerial(CBuffer& out) {
    // GET DATA with P1 DF and P2 20 reads the serial. The second-ATR subtype needs CLA A0; all
    // other subtypes use 00.
    const uint8_t cla = getSubType() == ECA_SUBTYPE_SECOND_ATR ? 0xA0 : 0x00;
    return serialCommand("CPKCS11SCard_TesmarECA::getSerial", cla, 0xCA, 0xDF, 0x20, out);
}

void CPKCS11SCard_TesmarECA::probeVersion() {
    // Reset first, so any failure below leaves the sub-subtype at 0.
    setSubSubType(0);
    if (changeDirectory(CAID(ECA_AID_DF_INFO, sizeof(ECA_AID_DF_INFO))) != CARD_OK) {
        logTrace(this, "getAcosApplication", "Cannot change to TESMAR_ECA_AID_DF_INFO\n", 0, 0);
        return;
    }
    // SELECT with P1 02 and P2 04 looks for the version EF under the current DF. The file only
    // needs to exist: SW 9000 sets the sub-subtype to 1, and its content is never read.
    CApdu select(0x00, 0xA4, 0x02, 0x04, 0x00);
    select.withData(ECA_EF_VERSION, sizeof(ECA_EF_VERSION));
    if (exchange(select) == CARD_OK && select.SW == 0x9000) setSubSubType(1);
}

CPKCS11SCard_TesmarECardG4::CPKCS11SCard_TesmarECardG4(CICC* connection, CCardReaderLink* reader,
                                                       const CBuffer& atr)
    : CPKCS11SCard_NotReady(connection, reader, TESMAR_ECA, ECARDG4_SUBTYPE) {
    setATR(atr);
    if (getSerial(m_serial) != CARD_OK) m_serial.clear();
}

CardResult CPKCS11SCard_TesmarECardG4::getSerial(CBuffer& out) {
    // GET DATA with P1 01 and P2 81 reads the serial, with CLA 00.
    return serialCommand("CPKCS11SCard_TesmarECardG4::getSerial", 0x00, 0xCA, 0x01, 0x81, out);
}
