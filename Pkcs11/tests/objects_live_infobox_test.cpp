// Infobox data objects through a real pcscd with the virtual reader: a length-0 object
// reads the whole Infobox file, a value written with the update PIN typed on the PIN pad
// (or with the default PIN, without asking) is read back by a fresh object, and the
// APDU log of the test bed never shows the PIN.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cardtypes_live_rig.h"
#include "objects/attribute_entry.h"
#include "objects/default_update_pin.h"
#include "objects/pkcs11_scard_infobox.h"

namespace {

using live::LiveCard;
namespace d = cardsim::dialect;

CFID fid(uint16_t id) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
    return CFID(bytes);
}

std::vector<uint8_t> valueBytes(const CK_ATTRIBUTE* entry) {
    if (entry == nullptr || attributeValueUnknown(entry) || entry->pValue == nullptr) return {};
    const auto* p = static_cast<const uint8_t*>(entry->pValue);
    return std::vector<uint8_t>(p, p + entry->ulValueLen);
}

struct LiveDialect {
    const char* type;
    const std::string& pin;
    PinDescriptor (*updatePin)();
};

TEST(LiveInfobox, WholeFileReadWrittenWithThePinPadOrTheDefaultPinAndReadBack) {
    for (const LiveDialect& dialect : {LiveDialect{"cardos", d::CARDOS_CARD_PIN_DIGITS, cosCardPin},
                                       LiveDialect{"acosid", d::ACOSID_CARD_PIN_DIGITS, acosCardPin}}) {
        SCOPED_TRACE(dialect.type);
        LiveCard live(dialect.type, dialect.pin + "E");
        ASSERT_NE(live.card(), nullptr);
        const CBuffer application(d::AID_INFOBOX);
        PKCS11SCardInfobox box("INFOBOX", application, fid(d::EF_INFOBOX), 0, 0, PinDescriptor{}, dialect.updatePin(),
                               live.card());
        std::vector<uint8_t> bytes = valueBytes(box.get(CKA_VALUE));
        ASSERT_EQ(bytes.size(), 1500u);
        EXPECT_EQ(box.length(), 1500);
        bytes[10] = 0x5A;
        box.set(CKA_VALUE, bytes.data(), static_cast<CK_ULONG>(bytes.size()));
        ASSERT_EQ(box.commitValue(box.get(CKA_VALUE)), 1);  // PIN on the pad

        PinDescriptor withDefault = dialect.updatePin();
        setDefaultPin(withDefault, dialect.pin);
        PKCS11SCardInfobox byDefault("INFOBOX", application, fid(d::EF_INFOBOX), 1490, 10, PinDescriptor{},
                                     withDefault, live.card());
        const std::vector<uint8_t> tail(10, 0x6B);
        byDefault.set(CKA_VALUE, tail.data(), static_cast<CK_ULONG>(tail.size()));
        live.card()->clearLoginState();
        ASSERT_EQ(byDefault.commitValue(byDefault.get(CKA_VALUE)), 1);

        PKCS11SCardInfobox again("INFOBOX", application, fid(d::EF_INFOBOX), 0, 0, PinDescriptor{},
                                 PinDescriptor{}, live.card());
        std::copy(tail.begin(), tail.end(), bytes.begin() + 1490);
        EXPECT_EQ(valueBytes(again.get(CKA_VALUE)), bytes);

        const std::string log = live::lower(live.bed().apduLog());
        EXPECT_NE(log.find("> 00d6"), std::string::npos);  // UPDATE BINARY
        std::string hex;
        for (char c : dialect.pin) hex += "3" + std::string(1, c);
        EXPECT_EQ(log.find(hex), std::string::npos);
        EXPECT_EQ(log.find("2" + std::to_string(dialect.pin.size()) + dialect.pin + "ff"), std::string::npos);
    }
}

}  // namespace
