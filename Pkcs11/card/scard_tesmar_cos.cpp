// CPKCS11SCard_TesmarCOS: construction, PIN commands, card number, serial, key lengths
// and the PIN-status attributes.
#include "card/scard_tesmar_cos.h"

#include <winscard.h>

#include <algorithm>
#include <cstring>

#include "card/capdu.h"
#include "card/card_types.h"
#include "card/cicc.h"
#include "card/pin_block.h"
#include "support/trace.h"

namespace {
// The two application identifiers differ only in their last byte; cos_card::sicSig and
// cos_card::gewSig build CAIDs from them, and getKeyLength and getAttribute choose by comparing
// against these.
const uint8_t SICSIG_AID[] = {0xD0, 0x40, 0x00, 0x00, 0x22, 0x00, 0x01};
const uint8_t GEWSIG_AID[] = {0xD0, 0x40, 0x00, 0x00, 0x22, 0x00, 0x02};
// buildCRT appends these six bytes unchanged, whatever key and algorithm references it is given;
// cos_card::fixedCrt hands out the same bytes.
const uint8_t CRT[] = {0x84, 0x01, 0x03, 0x95, 0x01, 0x40};
const uint8_t MF[] = {0x3F, 0x00};
const uint8_t EF_CARD_NUMBER[] = {0xD0, 0x01};
constexpr size_t CARD_NUMBER_LENGTH = 8;
// The customer number is bytes 11 to 18 of the ATR, so an ATR needs at least 19 bytes; with a
// shorter one it stays empty and getCustomerNumber returns false.
constexpr size_t CUSTOMER_NUMBER_OFFSET = 11;
constexpr size_t CUSTOMER_NUMBER_LENGTH = 8;
constexpr size_t NEW_PIN_BLOCK_LENGTH = 8;  // RESET RETRY COUNTER always takes an 8-byte block
// The PUK part of RESET RETRY COUNTER: 2C, six packed PUK bytes and FF, 8 bytes in all.
constexpr size_t PUK_BLOCK_LENGTH = 8;

// Room for one format-2 block of a PIN that passes the check: the block length (at most
// 255, a longer one is refused), or the control byte and 14 digits when it is shorter.
size_t format2Room(size_t blockLength) { return std::clamp<size_t>(blockLength, 8, 255); }
}  // namespace

namespace cos_card {
CAID sicSig() { return CAID(SICSIG_AID, sizeof(SICSIG_AID)); }
CAID gewSig() { return CAID(GEWSIG_AID, sizeof(GEWSIG_AID)); }
CBuffer fixedCrt() { return CBuffer(CRT, sizeof(CRT)); }
}  // namespace cos_card

// The public constructor is for plain CardOS cards. Derived card types use the protected one and
// call readCardIdentity in their own constructor body, so the virtual getSerial called there is
// the derived one.
CPKCS11SCard_TesmarCOS::CPKCS11SCard_TesmarCOS(CICC* connection, CCardReaderLink* reader, const CBuffer& atr)
    : CPKCS11SCard_TesmarCOS(connection, reader, atr, TESMAR_COS, COS_SUBTYPE) {
    readCardIdentity(atr);
}

CPKCS11SCard_TesmarCOS::CPKCS11SCard_TesmarCOS(CICC* connection, CCardReaderLink* reader, const CBuffer& atr,
                                               int32_t type, int32_t subType)
    : CPKCS11SCard(connection, reader, type, subType) {
    setATR(atr);
}

// The card number is read and cached first; a failed serial read leaves m_serial empty rather than
// partly filled.
void CPKCS11SCard_TesmarCOS::readCardIdentity(const CBuffer& atr) {
    getCardNumber();
    m_serial.clear();
    if (getSerial(m_serial) != CARD_OK) m_serial.clear();
    if (atr.size() >= CUSTOMER_NUMBER_OFFSET + CUSTOMER_NUMBER_LENGTH) {
        m_customerNumber.assign(atr.data() + CUSTOMER_NUMBER_OFFSET, CUSTOMER_NUMBER_LENGTH);
    }
}

bool CPKCS11SCard_TesmarCOS::getCustomerNumber(CBuffer& out) const {
    if (m_customerNumber.empty()) return false;
    out = m_customerNumber;
    return true;
}

CardResult CPKCS11SCard_TesmarCOS::signInit(uint32_t keyReference, uint32_t algorithmReference) {
    return CPKCS11SCard::signInit(keyReference, algorithmReference);
}

// The PIN reference goes into P2, and the format-2 block is as long as the descriptor's block
// length.
CardResult CPKCS11SCard_TesmarCOS::verifyPIN(const PinDescriptor& pin, const std::string& value, uint8_t) {
    const std::string name = traceName("verifyPIN");
    logTrace(this, name.c_str(), "started.\n", 3, TRACE_ENTER);
    const size_t blockLength = pin[PinDescriptor::BlockLength];
    // The block is built in the command's own data field, room reserved first, and
    // wiped on the way out: no other copy of the PIN is made.
    CApdu apdu(0x00, 0x20, 0x00, pin.reference());
    WipeOnExit wipe(apdu.data);
    apdu.hasData = true;
    apdu.data.reserve(format2Room(blockLength));
    // When the value does not fit the block, refusePin reports it and no VERIFY is sent.
    CardResult r = appendFormat2Block(value, blockLength, apdu.data);
    r = r == CARD_OK ? pinCommand(apdu) : refusePin(name.c_str(), r);
    return leave(name.c_str(), r);
}

bool CPKCS11SCard_TesmarCOS::pukChangeSendsNewPinOnly(const PinDescriptor&) const { return true; }

CardResult CPKCS11SCard_TesmarCOS::changeReferenceData(const PinDescriptor& pin, const std::string& oldPin,
                                                       const std::string& newPin, uint8_t, bool usePuk) {
    const std::string name = traceName("changeReferenceData");
    logTrace(this, name.c_str(), "started.\n", 3, TRACE_ENTER);
    const size_t blockLength = pin[PinDescriptor::BlockLength];
    CApdu apdu(0x00, 0x24, 0x00, pin.reference());
    WipeOnExit wipe(apdu.data);
    apdu.hasData = true;
    // Room for the old and new blocks together, for the same reason as in verifyPIN.
    apdu.data.reserve(2 * format2Room(blockLength));
    CardResult r;
    // Changing with the PUK sends only the new PIN with P1 01. Otherwise the old and new blocks
    // follow each other, and FF bytes fill them up to two block lengths, e.g. 16 bytes for a block
    // length of 8.
    if (usePuk && pukChangeSendsNewPinOnly(pin)) {
        apdu.P1 = 0x01;
        r = appendFormat2Block(newPin, blockLength, apdu.data);
    } else {
        r = appendFormat2Block(oldPin, blockLength, apdu.data);
        if (r == CARD_OK) r = appendFormat2Block(newPin, blockLength, apdu.data);
        while (r == CARD_OK && apdu.data.size() < 2 * blockLength) apdu.data.push_back(0xFF);
    }
    r = r == CARD_OK ? pinCommand(apdu) : refusePin(name.c_str(), r);
    return leave(name.c_str(), r);
}

// Kind 1 sends only the PUK part with P1 01 and P2 set to the reference ORed with 0x80 (reference
// 03 gives 83). Kind 2 selects the MF first, sends P1 00 with the bare reference, and appends an
// 8-byte new PIN block after the PUK part.
CardResult CPKCS11SCard_TesmarCOS::unblockPIN(const PinDescriptor& pin, const CBuffer& packedPuk, uint8_t,
                                              const std::string& newPin) {
    logTrace(this, "unblockPIN", "started.\n", 3, 0);
    const uint32_t kind = pin[PinDescriptor::Kind];
    if (kind != 1 && kind != 2) return CARD_E_BAD_ARGUMENT;
    if (kind == 2 && newPin.empty()) {
        logTrace(this, "unblockPIN", "PIN cannot be NULL", 3, 0);
        return CARD_E_BAD_ARGUMENT;
    }
    // Only the first six bytes of packedPuk are sent; fewer are refused before any command.
    if (packedPuk.size() < 6) return CARD_E_BAD_ARGUMENT;
    uint8_t p1 = 0x01;
    uint8_t p2 = static_cast<uint8_t>(pin.reference() | 0x80);
    if (kind == 2) {
        // A new PIN the block cannot carry is refused before the MF is selected.
        const CardResult checked = checkPinValue(PinDescriptor::EncodingFormat2, NEW_PIN_BLOCK_LENGTH, newPin);
        if (checked != CARD_OK) return refusePin("unblockPIN", checked);
        const CardResult selected = changeDF(CDFID(MF));
        if (selected != CARD_OK) {
            logTracef(this, "unblockPIN", 3, 0, "Could not change directory to MF: 0x%x.\n", selected);
            return selected;
        }
        p1 = 0x00;
        p2 = pin.reference();
    }
    CApdu apdu(0x00, 0x2C, p1, p2);
    WipeOnExit wipe(apdu.data);
    apdu.hasData = true;
    apdu.data.reserve(PUK_BLOCK_LENGTH + NEW_PIN_BLOCK_LENGTH);
    apdu.data.push_back(0x2C);
    apdu.data.insert(apdu.data.end(), packedPuk.data(), packedPuk.data() + 6);
    apdu.data.push_back(0xFF);
    if (kind == 2) appendFormat2Block(newPin, NEW_PIN_BLOCK_LENGTH, apdu.data);
    const CardResult r = exchange(apdu);
    if ((r & 0xFFFF0000u) == CARD_IO_BASE) {
        // The transport form of perform (0x8001xxxx), as this command has always reported it.
        const CardResult performForm = CARD_SW_BASE | (r & 0xFFFFu);
        logTracef(this, "unblockPIN", 3, 0, "resetRetryData returned: 0x%x.\n", performForm);
        return performForm;
    }
    if (r != CARD_OK) return r;
    if (apdu.SW == 0x9000) return CARD_OK;
    // 63Cx reports the remaining tries in the low nibble: 63C2 gives CARD_WRONG_PIN_BASE | 2.
    if ((apdu.SW & 0xFFF0) == 0x63C0) return CARD_WRONG_PIN_BASE | static_cast<CardResult>(apdu.SW & 0x0F);
    if (apdu.SW == 0x6983) return static_cast<CardResult>(SCARD_W_CHV_BLOCKED);
    return cardSwError(apdu.SW);
}

// MSE with P1 F3 and P2 01, no data, sent through command.
CardResult CPKCS11SCard_TesmarCOS::restoreMSE() {
    const std::string name = traceName("restoreMSE");
    logTrace(this, name.c_str(), "started.\n", 4, 0);
    CApdu apdu(0x00, 0x22, 0xF3, 0x01);
    return command(apdu);
}

// The hash travels as tag 90, a one-byte length and the hash (a 32-byte hash gives 34 data bytes)
// in PSO HASH; setHashInCDS(false) records that the hash was sent this way.
CardResult CPKCS11SCard_TesmarCOS::PutHash(const CBuffer& hash) {
    const std::string name = traceName("PutHash");
    logTrace(this, name.c_str(), "started.\n", 4, TRACE_ENTER);
    setHashInCDS(false);
    CBuffer data;
    data.append(0x90);
    data.append(static_cast<uint8_t>(hash.size()));
    data.append(hash.data(), hash.size());
    CApdu apdu(0x00, 0x2A, 0x90, 0xA0);
    apdu.withData(data.bytes());
    return leave(name.c_str(), command(apdu), 4);
}

CardResult CPKCS11SCard_TesmarCOS::buildCRT(uint32_t, uint32_t, CBuffer& out, uint8_t) {
    out.append(CRT, sizeof(CRT));
    return CARD_OK;
}

// The SicSig key is fixed at 64 bytes; the GewSig length comes from the virtual gewSigKeyLength,
// so a derived class can read it from the card.
CardResult CPKCS11SCard_TesmarCOS::getKeyLength(const CAID& aid, uint32_t, uint32_t& length) {
    if (aid == cos_card::sicSig()) {
        length = 64;
        return CARD_OK;
    }
    if (aid == cos_card::gewSig()) return gewSigKeyLength(length);
    return CARD_E_BAD_ARGUMENT;
}

CardResult CPKCS11SCard_TesmarCOS::gewSigKeyLength(uint32_t& length) {
    length = 256;
    return CARD_OK;
}

// An empty string is cached as well, so a failed read is tried again on the next call.
std::string CPKCS11SCard_TesmarCOS::getCardNumber() {
    if (m_cardNumber.empty()) getCINfromCard(m_cardNumber);
    return m_cardNumber;
}

// The steps stop at the first failure and out stays empty; EndTransaction is called in every case.
// The 8 card-number bytes become 16 hex characters.
void CPKCS11SCard_TesmarCOS::getCINfromCard(std::string& out) {
    out.clear();
    CBuffer bytes;
    if (BeginTransaction() == CARD_OK && changeDF(CDFID(MF)) == CARD_OK && readCardNumber(bytes) == CARD_OK)
        out = bytes.toHex();
    EndTransaction();
}

// Negative handles and counts from open and read are error codes and are passed on as CardResult;
// the handle is closed before the count is checked.
CardResult CPKCS11SCard_TesmarCOS::readCardNumber(CBuffer& out) {
    out.clear();
    const int32_t handle = open(CFID(EF_CARD_NUMBER));
    if (handle < 0) return static_cast<CardResult>(handle);
    CBuffer bytes;
    const int32_t count = read(handle, bytes, static_cast<int32_t>(CARD_NUMBER_LENGTH));
    if (count >= 0) logTracef(this, "getCINfromCard", 4, 0, "%s\n", bytes.toHex().c_str());
    close(handle);
    if (count < 0) return static_cast<CardResult>(count);
    // A shorter file is no card number: the activation needs all 8 bytes.
    if (bytes.size() < CARD_NUMBER_LENGTH) return CARD_E_NO_DATA;
    out.assign(bytes.data(), CARD_NUMBER_LENGTH);
    return CARD_OK;
}

// GET DATA with P1 01, P2 81 and Le 00; the answer data is the serial.
CardResult CPKCS11SCard_TesmarCOS::getSerial(CBuffer& out) {
    const std::string name = traceName("getSerial");
    logTrace(this, name.c_str(), "started.\n", 3, TRACE_ENTER);
    CApdu apdu(0x00, 0xCA, 0x01, 0x81, 0x00);
    return leave(name.c_str(), commandWithData(apdu, out));
}

// Only the two PIN-status names are handled here; any other name, null included, goes to the base
// class.
CardResult CPKCS11SCard_TesmarCOS::getAttribute(const char* name, uint8_t* out, uint32_t* length) {
    const bool sicSig = name != nullptr && std::strcmp(name, "SicSig/PIN-Status") == 0;
    const bool gewSig = name != nullptr && std::strcmp(name, "GewSig/PIN-Status") == 0;
    if (!sicSig && !gewSig) return CPKCS11SCard::getAttribute(name, out, length);
    if (length == nullptr) return CARD_E_BAD_ARGUMENT;
    CardResult r = changeDirectory(sicSig ? cos_card::sicSig() : cos_card::gewSig());
    if (r != CARD_OK) return r;
    // VERIFY without data asks for the retry counter; sent as it is, without perform.
    const std::vector<uint8_t> query{0x00, 0x20, 0x00, static_cast<uint8_t>(sicSig ? 0x81 : 0x01)};
    std::vector<uint8_t> answer;
    const uint32_t io = getConnection() == nullptr ? CARD_E_BAD_ARGUMENT : getConnection()->doIO(query, answer);
    if (io != 0) return cardIoError(io);
    if (answer.size() < 2) return cardIoError(CARD_MALFORMED_ANSWER_CODE);
    // 63Cx gives x, the tries left (63 C3 gives 3); any other status word gives FF.
    const uint8_t status = answer[0] == 0x63 ? static_cast<uint8_t>(answer[1] - 0xC0) : 0xFF;
    // A null buffer asks only for the length, which is always 1.
    if (out == nullptr) {
        *length = 1;
        return CARD_OK;
    }
    // A buffer shorter than one byte gets CARD_E_NO_DATA and is left untouched.
    if (*length < 1) return CARD_E_NO_DATA;
    out[0] = status;
    *length = 1;
    return CARD_OK;
}
