// The card types that are recognised before their card commands exist, with the
// subtype probes that recognition needs.
#include <winscard.h>

#include "card/capdu.h"
#include "card/card_types.h"
#include "card/scard_not_ready.h"
#include "card/scard_tesmar_eca.h"
#include "card/scard_tesmar_epa_qrt.h"
#include "support/trace.h"

namespace {
const uint8_t EPA_DF_SIG[] = {0xDF, 0x70};
const uint8_t EPA_EF_VERSION[] = {0xD0, 0x02};
const uint8_t EPA_NEWER_MARK[] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr int EPA_VERSION_ATTEMPTS = 3;
const uint8_t ECA_AID_DF_INFO[] = {0xD0, 0x40, 0x00, 0x00, 0x17, 0x00, 0x18, 0x01};
const uint8_t ECA_EF_VERSION[] = {0xC0, 0x02};
}  // namespace

CardResult CPKCS11SCard_NotReady::unsupported() { return static_cast<CardResult>(SCARD_E_CARD_UNSUPPORTED); }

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
    // The serial read here is what the card check compares with later.
    if (getSerial(m_serial) != CARD_OK) m_serial.clear();
    probeSubtype();
}

CardResult CPKCS11SCard_TesmarEPA::getSerial(CBuffer& out) {
    return serialCommand("CPKCS11SCard_TesmarEPA::getSerial", 0x80, 0xF6, 0x00, 0x00, out);
}

void CPKCS11SCard_TesmarEPA::probeSubtype() {
    if (changeDF(CDFID(EPA_DF_SIG)) != CARD_OK) {
        logTrace(this, "getAcosApplication", "Cannot change to TESMAR_EPA_FID_DF_SIG\n", 0, 0);
        return;
    }
    const CBuffer newer(EPA_NEWER_MARK, sizeof(EPA_NEWER_MARK));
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
    if (subType == ECA_SUBTYPE_SECOND_ATR) probeVersion();
}

CardResult CPKCS11SCard_TesmarECA::getSerial(CBuffer& out) {
    const uint8_t cla = getSubType() == ECA_SUBTYPE_SECOND_ATR ? 0xA0 : 0x00;
    return serialCommand("CPKCS11SCard_TesmarECA::getSerial", cla, 0xCA, 0xDF, 0x20, out);
}

void CPKCS11SCard_TesmarECA::probeVersion() {
    setSubSubType(0);
    if (changeDirectory(CAID(ECA_AID_DF_INFO, sizeof(ECA_AID_DF_INFO))) != CARD_OK) {
        logTrace(this, "getAcosApplication", "Cannot change to TESMAR_ECA_AID_DF_INFO\n", 0, 0);
        return;
    }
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
    return serialCommand("CPKCS11SCard_TesmarECardG4::getSerial", 0x00, 0xCA, 0x01, 0x81, out);
}
