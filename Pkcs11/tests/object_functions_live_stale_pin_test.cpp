// A stored Infobox update PIN (on CardOS the card PIN) that is out of date never costs the
// card PIN a try, through the built module against a real pcscd: the card holder stores
// the PIN, the card PIN is changed (through the key's PIN change, with the user hive
// refusing writes at that moment, or by another program behind the module's back), two
// wrong logins follow, and the Infobox is written with the PIN dialog cancelled. The card
// PIN keeps its last try and the new PIN still logs in.
#include <winscard.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cardsim/dialect_profiles.h"
#include "object_functions_live_rig.h"

using namespace objects_live;

namespace {

namespace d = cardsim::dialect;

const std::string OLD_PIN = d::CARDOS_CARD_PIN_DIGITS;  // "1234"
const std::string NEW_PIN = "5678";
constexpr uint8_t CARD_PIN_REFERENCE = 0x01;

CK_RV login(LiveObjects& p11, CK_SESSION_HANDLE s, std::string pin) {
    return p11->C_Login(s, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
}

template <typename T>
CK_RV setOne(LiveObjects& p11, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, T value) {
    CK_ATTRIBUTE entry{type, &value, sizeof(value)};
    return p11->C_SetAttributeValue(s, object, &entry, 1);
}

// One command to the card of `reader` through PC/SC, as another program sends it; the
// status word, or -1 when the exchange failed.
int rawCommand(const std::string& reader, const std::vector<uint8_t>& command) {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return -1;
    int sw = -1;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    if (SCardConnect(context, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card,
                     &protocol) == SCARD_S_SUCCESS) {
        uint8_t answer[258];
        DWORD length = sizeof(answer);
        const SCARD_IO_REQUEST* pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
        if (SCardTransmit(card, pci, command.data(), static_cast<DWORD>(command.size()), nullptr, answer, &length) ==
                SCARD_S_SUCCESS &&
            length >= 2)
            sw = answer[length - 2] << 8 | answer[length - 1];
        SCardDisconnect(card, SCARD_LEAVE_CARD);
    }
    SCardReleaseContext(context);
    return sw;
}

// The tries the card PIN has left, asked with VERIFY without data (no try spent).
int cardPinTries(LiveObjects& p11) {
    const int sw = rawCommand(p11.bed().readerName(0), {0x00, 0x20, 0x00, CARD_PIN_REFERENCE});
    return (sw & 0xFFF0) == 0x63C0 ? (sw & 0x0F) : sw == 0x9000 ? 3 : sw == 0x6983 ? 0 : -1;
}

// An ISO 9564 format-2 block of 8 bytes for a PIN of even length.
std::vector<uint8_t> formatTwo(const std::string& digits) {
    std::vector<uint8_t> block{static_cast<uint8_t>(0x20 + digits.size())};
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        block.push_back(static_cast<uint8_t>((digits[i] - '0') << 4 | (digits[i + 1] - '0')));
    block.resize(8, 0xFF);
    return block;
}

}  // namespace

TEST(LiveStaleStoredPin, NeverCostsTheCardPinATry) {
    enum class Change { KeyPinChange, KeyPinChangeWithUnwritableHive, OtherProgram };
    const struct {
        const char* what;
        Change change;
    } cases[] = {
        {"changed through the key", Change::KeyPinChange},
        {"changed through the key while the user hive takes no write", Change::KeyPinChangeWithUnwritableHive},
        {"changed by another program", Change::OtherProgram},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string storeDialog = "dialog 106\ntype 1010 " + OLD_PIN + "\npress 1\n";
        const std::string changeDialog =
            "dialog 107\ntype 1011 " + OLD_PIN + "\ntype 1003 " + NEW_PIN + "\ntype 1004 " + NEW_PIN + "\npress 1\n";
        const std::string cancelledDialog = "dialog 106\nkey escape\n";
        LiveObjects p11({"cardos", "",
                         storeDialog + (c.change == Change::OtherProgram ? "" : changeDialog) + cancelledDialog});
        const CK_SESSION_HANDLE s = p11.open();
        const CK_OBJECT_HANDLE infobox = p11.object(s, CKO_DATA, "INFOBOX");
        const CK_OBJECT_HANDLE key = p11.object(s, CKO_PRIVATE_KEY, "SK.CH.EKEY");
        ASSERT_NE(infobox, 0u);
        ASSERT_NE(key, 0u);

        // The card holder stores the update PIN.
        ASSERT_EQ(setOne(p11, s, infobox, CKA_INFOBOX_PIN_ACTION, CK_BBOOL{CK_TRUE}), CKR_OK);
        ASSERT_NE(readFile(p11.folder() + "/user.reg").find("\"InfoboxPIN\""), std::string::npos);

        switch (c.change) {
            case Change::KeyPinChangeWithUnwritableHive:
                // The hive still reads, but its lock file cannot be opened: no write succeeds.
                std::filesystem::remove(p11.folder() + "/user.reg.lock");
                ASSERT_TRUE(std::filesystem::create_directory(p11.folder() + "/user.reg.lock"));
                [[fallthrough]];
            case Change::KeyPinChange: {
                CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
                CK_ATTRIBUTE change[] = {{CKA_SECONDARY_AUTH, &no, 1}, {CKA_USE_SOFTWARE_PIN, &yes, 1}};
                ASSERT_EQ(p11->C_SetAttributeValue(s, key, change, 2), CKR_OK);
                break;
            }
            case Change::OtherProgram: {
                std::vector<uint8_t> command{0x00, 0x24, 0x00, CARD_PIN_REFERENCE, 0x10};
                for (const std::string& pin : {OLD_PIN, NEW_PIN}) {
                    const std::vector<uint8_t> block = formatTwo(pin);
                    command.insert(command.end(), block.begin(), block.end());
                }
                ASSERT_EQ(rawCommand(p11.bed().readerName(0), command), 0x9000);
                break;
            }
        }
        // Where the hive took the change, the stored PIN is gone from it.
        const bool storedLeft = readFile(p11.folder() + "/user.reg").find("\"InfoboxPIN\"") != std::string::npos;
        EXPECT_EQ(storedLeft, c.change != Change::KeyPinChange);

        // Two wrong logins leave the card PIN one try.
        EXPECT_EQ(login(p11, s, "0000"), CKR_PIN_INCORRECT);
        EXPECT_EQ(login(p11, s, "0000"), CKR_PIN_INCORRECT);
        ASSERT_EQ(cardPinTries(p11), 1);

        // The Infobox write: the stored PIN is not sent, the card holder cancels.
        Bytes value = p11.value(s, infobox, CKA_VALUE);
        ASSERT_FALSE(value.empty());
        value[20] ^= 0x5A;
        CK_ATTRIBUTE write{CKA_VALUE, value.data(), value.size()};
        EXPECT_NE(p11->C_SetAttributeValue(s, infobox, &write, 1), CKR_OK);
        EXPECT_EQ(cardPinTries(p11), 1);

        EXPECT_EQ(login(p11, s, NEW_PIN), CKR_OK);
        EXPECT_EQ(cardPinTries(p11), 3);
        // What held the out-of-date PIN back where it was still in the hive.
        p11.finish();
        const std::string trace = p11.trace();
        if (c.change == Change::OtherProgram) {
            EXPECT_NE(trace.find("has 1 of 3 tries left: no PIN is sent without the card holder"), std::string::npos);
        }
        if (c.change == Change::KeyPinChangeWithUnwritableHive) {
            EXPECT_NE(trace.find("stored PIN could not be removed and is no longer used"), std::string::npos);
        }
    }
}
