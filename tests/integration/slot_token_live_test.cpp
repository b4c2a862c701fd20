// The slot, token and mechanism functions of the built module (dlopen) against virtual
// readers in a real pcscd, with cards inserted and pulled between the calls.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cryptoki/cryptoki.h"
#include "live_testbed.h"
#include "loaded_module.h"
#include "temp_hives.h"

namespace {

std::string text(const CK_UTF8CHAR* field, size_t size) {
    return std::string(reinterpret_cast<const char*>(field), size);
}
std::string padded(const std::string& value, size_t size) {
    return value + std::string(size - value.size(), ' ');
}

// Number of lines of `log` that hold both texts.
size_t linesWith(const std::string& log, const std::string& first, const std::string& second) {
    size_t count = 0;
    for (size_t begin = 0; begin < log.size();) {
        size_t end = log.find('\n', begin);
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(begin, end - begin);
        if (line.find(first) != std::string::npos && line.find(second) != std::string::npos)
            ++count;
        begin = end + 1;
    }
    return count;
}

// The reader entry that gives the module every virtual reader of the test bed.
const char* const READER_ENTRY =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\Reader0]\n"
    "\"Reader\"=\"PCSC Reader\"\n\"ReaderName\"=\"Tesmar Virtual Reader*\"\n";

class SlotsLive : public ::testing::Test {
  protected:
    // `readers` virtual readers (none: no test bed) and the user values `user`.
    void start(int readers, const std::string& user = "") {
        if (readers > 0)
            m_bed = std::make_unique<LiveTestbed>(readers);
        m_hives.writeMachine(std::string(MACHINE_CLIENT) + (readers > 0 ? READER_ENTRY : "") + "\n" +
                             MACHINE_TRACE + "\"LogLevel\"=dword:00000080\n\"Filename\"=\"" +
                             m_hives.folder() + "/p11.log\"\n");
        m_hives.writeUser(std::string(USER_CLIENT) + user);
    }
    LiveTestbed& bed() { return *m_bed; }

    std::vector<CK_SLOT_ID> slotList(LoadedModule& p11, CK_BBOOL present) {
        CK_ULONG count = 0;
        EXPECT_EQ(p11->C_GetSlotList(present, nullptr, &count), CKR_OK);
        std::vector<CK_SLOT_ID> ids(count);
        EXPECT_EQ(p11->C_GetSlotList(present, ids.data(), &count), CKR_OK);
        ids.resize(count);
        return ids;
    }
    std::string trace() const { return readFile(findSingleFile(m_hives.folder(), "p11_")); }

    std::unique_ptr<LiveTestbed> m_bed;
    TempHives m_hives;
};

TEST_F(SlotsLive, SlotIdsFollowTheReadersWithTheRootStoreLast) {
    start(2);
    const std::string reader0 = padded(bed().readerName(0), 64);
    const std::string reader1 = padded(bed().readerName(1), 64);
    const std::string store = padded("Kolmara Root Store", 64);
    const struct {
        const char* user;
        std::vector<std::string> descriptions;
    } cases[] = {
        {"", {reader0, reader1, store}},
        {"\"Reader\"=\"NO\"\n", {store}},
        {"\"Store\"=\"off\"\n", {reader0, reader1}},
        {"\"Reader\"=\"no\"\n\"Store\"=\"\"\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        m_hives.writeUser(std::string(USER_CLIENT) + c.user);
        LoadedModule p11;
        ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
        const std::vector<CK_SLOT_ID> ids = slotList(p11, CK_FALSE);
        ASSERT_EQ(ids.size(), c.descriptions.size());
        for (size_t i = 0; i < ids.size(); ++i) {
            EXPECT_EQ(ids[i], i);
            CK_SLOT_INFO info;
            ASSERT_EQ(p11->C_GetSlotInfo(ids[i], &info), CKR_OK);
            EXPECT_EQ(text(info.slotDescription, 64), c.descriptions[i]);
            if (c.descriptions[i] == store) {
                EXPECT_EQ(text(info.manufacturerID, 32), padded("Kolmara", 32));
                EXPECT_EQ(info.flags, static_cast<CK_FLAGS>(CKF_TOKEN_PRESENT));
                EXPECT_EQ(info.hardwareVersion.major, 1);
                EXPECT_EQ(info.hardwareVersion.minor, 0);
                EXPECT_EQ(info.firmwareVersion.major, TESMAR_VERSION_MAJOR);
                EXPECT_EQ(info.firmwareVersion.minor, TESMAR_VERSION_MINOR);
            } else {
                // A PC/SC terminal has no manufacturer, no version of its own and no card.
                EXPECT_EQ(text(info.manufacturerID, 32), padded("Unbekannt", 32));
                EXPECT_EQ(info.flags, static_cast<CK_FLAGS>(CKF_REMOVABLE_DEVICE | CKF_HW_SLOT));
                EXPECT_EQ(info.hardwareVersion.major, 0);
                EXPECT_EQ(info.firmwareVersion.major, 0);
            }
        }
        // The root store is always online with its token: listed as present too.
        const bool hasStore = !c.descriptions.empty() && c.descriptions.back() == store;
        const std::vector<CK_SLOT_ID> present = slotList(p11, CK_TRUE);
        EXPECT_EQ(present, hasStore ? std::vector<CK_SLOT_ID>{ids.back()} : std::vector<CK_SLOT_ID>{});
        EXPECT_EQ(p11->C_Finalize(nullptr), CKR_OK);
    }
}

TEST_F(SlotsLive, SlotListAsksForCardsAndFillsShortBuffers) {
    start(3, "\"Store\"=\"No\"\n");
    bed().insert(1, "cardos");
    LoadedModule p11;
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);

    const CK_SLOT_ID unused = 0xA5A5;
    const struct {
        const char* what;
        CK_BBOOL present;
        CK_ULONG room;
        CK_RV rv;
        std::vector<CK_SLOT_ID> stored;
        CK_ULONG count;  // after the call: the ids stored, or the number needed when too small
    } cases[] = {
        {"present, room 1", CK_TRUE, 1, CKR_OK, {1}, 1},
        {"present, room 0", CK_TRUE, 0, CKR_BUFFER_TOO_SMALL, {}, 1},
        {"all, room 1", CK_FALSE, 1, CKR_BUFFER_TOO_SMALL, {0}, 3},
        {"all, room 2", CK_FALSE, 2, CKR_BUFFER_TOO_SMALL, {0, 1}, 3},
        {"all, room 4", CK_FALSE, 4, CKR_OK, {0, 1, 2}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CK_SLOT_ID> list(c.room + 1, unused);
        CK_ULONG count = c.room;
        EXPECT_EQ(p11->C_GetSlotList(c.present, list.data(), &count), c.rv);
        EXPECT_EQ(count, c.count);
        // Nothing is written past the room.
        EXPECT_EQ(std::vector<CK_SLOT_ID>(list.begin(), list.begin() + static_cast<long>(c.stored.size())),
                  c.stored);
        EXPECT_EQ(list[c.room], unused);
    }
    CK_ULONG count = 0;
    EXPECT_EQ(p11->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 1u);
    // Counting brings each slot's token in line before asking for the card; filling a
    // list asks for the card first and looks at the token only where there is one.
    const std::string log = trace();
    const size_t counting = log.rfind("C_GetSlotList: tokenPresent: 1.");
    const size_t filling = log.rfind("C_GetSlotList: tokenPresent: 1.", counting - 1);
    ASSERT_NE(filling, std::string::npos);
    const std::string countingCall = log.substr(counting),
                      fillingCall = log.substr(filling, counting - filling);
    EXPECT_LT(countingCall.find("PKCS11ReaderSlot::getToken()"),
              countingCall.find("PKCS11ReaderSlot::isInserted()"));
    EXPECT_LT(fillingCall.find("PKCS11ReaderSlot::isInserted()"),
              fillingCall.find("PKCS11ReaderSlot::getToken()"));
    EXPECT_EQ(linesWith(countingCall, "PKCS11ReaderSlot::getToken()", "Token-Object"), 3u);
    EXPECT_EQ(linesWith(fillingCall, "PKCS11ReaderSlot::getToken()", "Token-Object"), 1u);
    EXPECT_EQ(p11->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(p11->C_GetSlotList(CK_TRUE, nullptr, nullptr), CKR_ARGUMENTS_BAD);

    // A card of a type the module does not know is present all the same; pulled cards
    // are not.
    bed().insert(2, "iso");
    EXPECT_EQ(slotList(p11, CK_TRUE), (std::vector<CK_SLOT_ID>{1, 2}));
    bed().remove(1);
    EXPECT_EQ(slotList(p11, CK_TRUE), (std::vector<CK_SLOT_ID>{2}));
    bed().insert(0, "acosid");
    EXPECT_EQ(slotList(p11, CK_TRUE), (std::vector<CK_SLOT_ID>{0, 2}));
    EXPECT_EQ(p11->C_Finalize(nullptr), CKR_OK);
}

TEST_F(SlotsLive, TokenInformationFollowsTheCardInTheReader) {
    start(2, "\"Store\"=\"No\"\n");
    bed().insert(0, "cardos");
    bed().insert(1, "iso");
    LoadedModule p11;
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);

    CK_SLOT_INFO slot;
    CK_TOKEN_INFO token;
    ASSERT_EQ(p11->C_GetSlotInfo(0, &slot), CKR_OK);
    EXPECT_EQ(slot.flags, static_cast<CK_FLAGS>(CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | CKF_TOKEN_PRESENT));
    ASSERT_EQ(p11->C_GetTokenInfo(0, &token), CKR_OK);
    EXPECT_EQ(text(token.manufacturerID, 32), padded("Kolmara", 32));
    EXPECT_TRUE(token.flags & CKF_TOKEN_INITIALIZED);

    // A card of an unknown type: the slot shows a card, but there is no token.
    ASSERT_EQ(p11->C_GetSlotInfo(1, &slot), CKR_OK);
    EXPECT_EQ(slot.flags, static_cast<CK_FLAGS>(CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | CKF_TOKEN_PRESENT));
    EXPECT_EQ(p11->C_GetTokenInfo(1, &token), CKR_TOKEN_NOT_PRESENT);
    CK_ULONG count = 0;
    EXPECT_EQ(p11->C_GetMechanismList(1, nullptr, &count), CKR_TOKEN_NOT_PRESENT);
    CK_MECHANISM_INFO mechanism;
    EXPECT_EQ(p11->C_GetMechanismInfo(1, CKM_RSA_PKCS, &mechanism), CKR_TOKEN_NOT_PRESENT);

    // Pulled between two calls: the next call finds no token.
    bed().remove(0);
    EXPECT_EQ(p11->C_GetTokenInfo(0, &token), CKR_TOKEN_NOT_PRESENT);
    ASSERT_EQ(p11->C_GetSlotInfo(0, &slot), CKR_OK);
    EXPECT_EQ(slot.flags, static_cast<CK_FLAGS>(CKF_REMOVABLE_DEVICE | CKF_HW_SLOT));
    EXPECT_EQ(p11->C_GetMechanismList(0, nullptr, &count), CKR_TOKEN_NOT_PRESENT);
    EXPECT_EQ(p11->C_Finalize(nullptr), CKR_OK);

    const std::string log = trace();
    EXPECT_NE(log.find("C_GetTokenInfo: Slot has Token.\n"), std::string::npos);
    // One entry of two lines: every byte of the token information, then the serial number.
    const std::string hex = "[0-9a-f]{" + std::to_string(2 * sizeof(CK_TOKEN_INFO)) + "}";
    EXPECT_TRUE(std::regex_search(
        log, std::regex("    C_GetTokenInfo: TOKEN_INFO=" + hex + "\n    C_GetTokenInfo: SerialNr=.{16}\n")));
    EXPECT_NE(log.find("***** C_GetTokenInfo: No Token present.\n"), std::string::npos);
}

// Minimum and maximum key size and flags of the mechanisms the tokens list. Every
// listed type has its row: the signatures the card makes (checked in software) with the
// key sizes of the card's keys, digests without key sizes.
CK_MECHANISM_INFO expectedInfo(CK_MECHANISM_TYPE type) {
    const CK_ULONG none = 0xFFFFFFFFu;
    const CK_FLAGS signVerify = CKF_HW | CKF_SIGN | CKF_VERIFY;
    static const struct {
        CK_MECHANISM_TYPE type;
        CK_MECHANISM_INFO info;
    } table[] = {
        {CKM_RSA_PKCS, {512, 2048, 0x62B01}},     {CKM_SHA1_RSA_PKCS, {512, 2048, 0x2801}},
        {CKM_RSA_X_509, {512, 2048, signVerify}}, {CKM_RSA_PKCS_PSS, {512, 2048, signVerify}},
        {CKM_ECDSA, {256, 256, signVerify}},      {CKM_ECDSA_SHA1, {256, 256, signVerify}},
        {CKM_RC2_KEY_GEN, {0, 1024, 0x8000}},     {CKM_RC2_CBC_PAD, {0, 1024, 0x300}},
        {CKM_DES_KEY_GEN, {56, 56, 0x8000}},      {CKM_DES2_KEY_GEN, {112, 112, 0x8000}},
        {CKM_DES3_KEY_GEN, {168, 168, 0x8000}},   {CKM_DES_CBC_PAD, {56, 56, 0x300}},
        {CKM_DES3_CBC, {112, 168, 0x300}},        {CKM_DES3_CBC_PAD, {112, 168, 0x300}},
        {CKM_RIPEMD160, {0, 0, CKF_DIGEST}},      {CKM_SHA_1, {0, 0, CKF_DIGEST}},
        {CKM_SHA256, {0, 0, CKF_DIGEST}},         {CKM_SHA384, {0, 0, CKF_DIGEST}},
        {CKM_SHA512, {0, 0, CKF_DIGEST}},
    };
    for (const auto& entry : table) {
        if (entry.type == type)
            return entry.info;
    }
    return {none, none, none};
}

// The first call after C_Initialize may ask for the mechanisms: the slot looks for its
// card then, as C_GetTokenInfo does, instead of answering that there is no token.
TEST_F(SlotsLive, MechanismsAreAnsweredRightAfterInitialize) {
    start(1, "\"Store\"=\"No\"\n");
    bed().insert(0, "cardos");
    for (const bool listFirst : {true, false}) {
        SCOPED_TRACE(listFirst ? "list" : "info");
        LoadedModule p11;
        ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
        if (listFirst) {
            CK_ULONG count = 0;
            EXPECT_EQ(p11->C_GetMechanismList(0, nullptr, &count), CKR_OK);
            EXPECT_GT(count, 0u);
        } else {
            CK_MECHANISM_INFO info{};
            EXPECT_EQ(p11->C_GetMechanismInfo(0, CKM_RSA_PKCS, &info), CKR_OK);
        }
        EXPECT_EQ(p11->C_Finalize(nullptr), CKR_OK);
    }
}

TEST_F(SlotsLive, TokenAndMechanismsPerCardType) {
    start(1, "\"Store\"=\"No\"\n");
    // No key-pair generation: C_GenerateKeyPair is not supported.
    const std::vector<CK_MECHANISM_TYPE> rsa = {
        CKM_RSA_PKCS,     CKM_SHA1_RSA_PKCS, CKM_RIPEMD160,   CKM_SHA_1,        CKM_RC2_KEY_GEN,
        CKM_RC2_CBC_PAD,  CKM_DES_KEY_GEN,   CKM_DES_CBC_PAD, CKM_DES2_KEY_GEN, CKM_DES3_KEY_GEN,
        CKM_DES3_CBC_PAD, CKM_SHA256,        CKM_DES3_CBC};
    std::vector<CK_MECHANISM_TYPE> withEc = rsa;
    withEc.insert(withEc.end(), {CKM_ECDSA, CKM_ECDSA_SHA1});
    const struct {
        const char* card;
        const char* label;
        const char* model;
        std::vector<CK_MECHANISM_TYPE> mechanisms;
    } cases[] = {
        // A card whose profile gives no label is told by its model and serial number
        // (the end of a serial number too long for the field).
        {"cardos", "CardOS 5.3 0530112233445566", "CardOS 5.3", withEc},
        {"acosid",
         "ACOS-ID 2.0 08100000081020304052",
         "ACOS-ID 2.0",
         {CKM_RSA_PKCS, CKM_RSA_X_509, CKM_RSA_PKCS_PSS, CKM_SHA384, CKM_SHA512, CKM_DES3_KEY_GEN,
          CKM_DES3_CBC_PAD, CKM_SHA256, CKM_DES3_CBC, CKM_ECDSA}},
        {"epa", "Tesmar premium a", "ACOS EMV-A03", rsa},
        {"qrt", "Tesmar QRT", "ACOS EMV-A01", rsa},
        {"eca", "Tesmar premium e", "Starcos SPK 3.4+", withEc},
        {"ecardg4", "Tesmar premium e", "ATOS 5.3", withEc},
    };
    LoadedModule p11;
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.card);
        // One card after the other in the same reader, swapped between two calls.
        if (!first)
            bed().remove(0);
        first = false;
        bed().insert(0, c.card);
        CK_TOKEN_INFO token;
        ASSERT_EQ(p11->C_GetTokenInfo(0, &token), CKR_OK);
        EXPECT_EQ(text(token.label, 32), padded(c.label, 32));
        EXPECT_EQ(text(token.model, 16), padded(c.model, 16));
        EXPECT_EQ(text(token.manufacturerID, 32), padded("Kolmara", 32));
        EXPECT_EQ(token.flags,
                  static_cast<CK_FLAGS>(CKF_RNG | CKF_TOKEN_INITIALIZED | CKF_SECONDARY_AUTHENTICATION |
                                        CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED));

        const CK_ULONG n = c.mechanisms.size();
        CK_ULONG count = 0;
        ASSERT_EQ(p11->C_GetMechanismList(0, nullptr, &count), CKR_OK);
        ASSERT_EQ(count, n);
        // A list one too short is refused; the count says how many the list must hold.
        std::vector<CK_MECHANISM_TYPE> list(n + 1, 0xA5A5);
        count = n - 1;
        EXPECT_EQ(p11->C_GetMechanismList(0, list.data(), &count), CKR_BUFFER_TOO_SMALL);
        EXPECT_EQ(count, n);
        EXPECT_EQ(list[0], 0xA5A5u);
        count = n + 1;
        ASSERT_EQ(p11->C_GetMechanismList(0, list.data(), &count), CKR_OK);
        ASSERT_EQ(count, n);
        list.resize(n);
        EXPECT_EQ(list, c.mechanisms);
        for (CK_MECHANISM_TYPE type : list) {
            CK_MECHANISM_INFO info;
            ASSERT_EQ(p11->C_GetMechanismInfo(0, type, &info), CKR_OK) << type;
            const CK_MECHANISM_INFO expected = expectedInfo(type);
            EXPECT_EQ(info.ulMinKeySize, expected.ulMinKeySize) << type;
            EXPECT_EQ(info.ulMaxKeySize, expected.ulMaxKeySize) << type;
            EXPECT_EQ(info.flags, expected.flags) << type;
        }
        // Not listed (no automatic mode), and a listed type with bits above 32 set.
        CK_MECHANISM_INFO info;
        EXPECT_EQ(p11->C_GetMechanismInfo(0, CKM_MD5, &info), CKR_MECHANISM_INVALID);
        const unsigned long long beyond32Bits = 0x100000000ULL | CKM_RSA_PKCS;
        if (sizeof(CK_MECHANISM_TYPE) > 4) {
            EXPECT_EQ(p11->C_GetMechanismInfo(0, static_cast<CK_MECHANISM_TYPE>(beyond32Bits), &info),
                      CKR_MECHANISM_INVALID);
        }
    }
    EXPECT_EQ(p11->C_Finalize(nullptr), CKR_OK);
}

TEST_F(SlotsLive, BadArgumentsAreAnsweredNotFollowed) {
    start(1);
    bed().insert(0, "cardos");
    LoadedModule p11;
    CK_SLOT_INFO slot;
    CK_TOKEN_INFO token;
    CK_MECHANISM_INFO mechanism;
    CK_ULONG count = 0;
    CK_SLOT_ID event = 0;
    // Before C_Initialize.
    EXPECT_EQ(p11->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(p11->C_GetSlotInfo(0, &slot), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(p11->C_GetTokenInfo(0, &token), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(p11->C_GetMechanismList(0, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(p11->C_GetMechanismInfo(0, CKM_RSA_PKCS, &mechanism), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &event, nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);

    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(p11->C_GetSlotInfo(0, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_GetTokenInfo(0, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_GetMechanismInfo(0, CKM_RSA_PKCS, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_GetMechanismList(0, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    int reserved = 0;
    EXPECT_EQ(p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &event, &reserved), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    // The blocking form checks them before it waits.
    EXPECT_EQ(p11->C_WaitForSlotEvent(0, &event, &reserved), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_WaitForSlotEvent(0, nullptr, nullptr), CKR_ARGUMENTS_BAD);

    // Slot ids that name no slot, among them one that would name slot 0 if cut to 32 bits.
    std::vector<CK_SLOT_ID> unknown = {2, 0xFFFFFFFFu};
    const unsigned long long beyond32Bits = 0x100000000ULL;
    if (sizeof(CK_SLOT_ID) > 4)
        unknown.push_back(static_cast<CK_SLOT_ID>(beyond32Bits));
    for (CK_SLOT_ID id : unknown) {
        SCOPED_TRACE(id);
        EXPECT_EQ(p11->C_GetSlotInfo(id, &slot), CKR_SLOT_ID_INVALID);
        EXPECT_EQ(p11->C_GetTokenInfo(id, &token), CKR_SLOT_ID_INVALID);
        EXPECT_EQ(p11->C_GetMechanismList(id, nullptr, &count), CKR_SLOT_ID_INVALID);
        EXPECT_EQ(p11->C_GetMechanismInfo(id, CKM_RSA_PKCS, &mechanism), CKR_SLOT_ID_INVALID);
    }
    EXPECT_EQ(p11->C_Finalize(nullptr), CKR_OK);
    const std::string log = trace();
    EXPECT_NE(log.find("***** C_WaitForSlotEvent: pSlot invalid.\n"), std::string::npos);
    EXPECT_NE(log.find("***** C_GetSlotInfo: slotID invalid.\n"), std::string::npos);
}

TEST_F(SlotsLive, WaitForSlotEventReportsEachChangeOnce) {
    start(3);
    LoadedModule p11;
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    CK_SLOT_ID slot = 99;
    // No card anywhere, and the root store (slot 3) never changes.
    EXPECT_EQ(p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);

    bed().insert(2, "cardos");
    EXPECT_EQ(p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_OK);
    EXPECT_EQ(slot, 2u);
    EXPECT_EQ(p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
    // The question built the token.
    CK_TOKEN_INFO token;
    EXPECT_EQ(p11->C_GetTokenInfo(2, &token), CKR_OK);

    bed().remove(2);
    slot = 99;
    EXPECT_EQ(p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_OK);
    EXPECT_EQ(slot, 2u);
    EXPECT_EQ(p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
    EXPECT_EQ(p11->C_GetTokenInfo(2, &token), CKR_TOKEN_NOT_PRESENT);

    // Two changes at once: the lowest slot first, then the other, then nothing.
    bed().insert(0, "acosid");
    bed().insert(1, "cardos");
    EXPECT_EQ(p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_OK);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_OK);
    EXPECT_EQ(slot, 1u);
    EXPECT_EQ(p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);

    // A card the module has no token for is no event, neither now nor later.
    bed().insert(2, "iso");
    EXPECT_EQ(p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
    EXPECT_EQ(p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);

    // A card pulled and seen gone by another call is reported by the next wait.
    bed().remove(1);
    EXPECT_EQ(p11->C_GetTokenInfo(1, &token), CKR_TOKEN_NOT_PRESENT);
    EXPECT_EQ(p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_OK);
    EXPECT_EQ(slot, 1u);
    EXPECT_EQ(p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
    EXPECT_EQ(p11->C_Finalize(nullptr), CKR_OK);
}

// A blocking C_WaitForSlotEvent in its own thread, as NSS and p11-kit run it.
class BlockingWait {
  public:
    explicit BlockingWait(LoadedModule& p11)
        : m_thread([this, &p11] {
              clockid_t clock;
              pthread_getcpuclockid(pthread_self(), &clock);
              m_rv = p11->C_WaitForSlotEvent(0, &m_slot, nullptr);
              timespec cpu{};
              clock_gettime(clock, &cpu);
              m_cpuMs = cpu.tv_sec * 1000 + cpu.tv_nsec / 1000000;
              m_done = true;
          }) {}
    ~BlockingWait() {
        if (m_thread.joinable())
            m_thread.join();
    }
    // Waits up to `ms` for the call to return; false when it still blocks.
    bool returnedWithin(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!m_done && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (m_done)
            m_thread.join();
        return m_done;
    }
    CK_RV rv() const { return m_rv; }
    CK_SLOT_ID slot() const { return m_slot; }
    long cpuMs() const { return m_cpuMs; }

  private:
    std::atomic<bool> m_done{false};
    CK_RV m_rv = CKR_GENERAL_ERROR;
    CK_SLOT_ID m_slot = 99;
    long m_cpuMs = 0;
    std::thread m_thread;
};

TEST_F(SlotsLive, BlockingWaitReturnsTheSlotOfACardGoingInOrOut) {
    start(2);
    bed().insert(1, "cardos");
    LoadedModule p11;
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    CK_SLOT_ID slot = 99;
    // The card found at the start is reported at once.
    ASSERT_EQ(p11->C_WaitForSlotEvent(0, &slot, nullptr), CKR_OK);
    EXPECT_EQ(slot, 1u);
    {
        BlockingWait wait(p11);
        // No change: it blocks, while other calls go on and touch the card (their own
        // connections to the reader are no event), and it spends no processor time on it.
        CK_TOKEN_INFO token;
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(p11->C_GetTokenInfo(1, &token), CKR_OK);
        EXPECT_FALSE(wait.returnedWithin(1500));
        bed().insert(0, "acosid");
        ASSERT_TRUE(wait.returnedWithin(5000));
        EXPECT_EQ(wait.rv(), CKR_OK);
        EXPECT_EQ(wait.slot(), 0u);
        EXPECT_LT(wait.cpuMs(), 300);
    }
    {
        BlockingWait wait(p11);
        EXPECT_FALSE(wait.returnedWithin(500));
        bed().remove(1);
        ASSERT_TRUE(wait.returnedWithin(5000));
        EXPECT_EQ(wait.rv(), CKR_OK);
        EXPECT_EQ(wait.slot(), 1u);
    }
    EXPECT_EQ(p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
    EXPECT_EQ(p11->C_Finalize(nullptr), CKR_OK);
}

TEST_F(SlotsLive, BlockingWaitEndsAtOnceWhenAnotherThreadFinalizes) {
    start(1);
    LoadedModule p11;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
        BlockingWait wait(p11);
        EXPECT_FALSE(wait.returnedWithin(500));
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(p11->C_Finalize(nullptr), CKR_OK);
        ASSERT_TRUE(wait.returnedWithin(1000));
        EXPECT_EQ(wait.rv(), CKR_CRYPTOKI_NOT_INITIALIZED);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
    }
}

TEST_F(SlotsLive, SwappedCardOfTheSameTypeGetsANewToken) {
    start(1, "\"Store\"=\"No\"\n");
    bed().insert(0, "cardos");
    LoadedModule p11;
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    CK_TOKEN_INFO token;
    CK_SLOT_ID slot = 99;
    ASSERT_EQ(p11->C_GetTokenInfo(0, &token), CKR_OK);
    // The insertion seen by that call.
    EXPECT_EQ(p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_OK);
    EXPECT_EQ(p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);

    // The same card out and in again between two calls: the token stays.
    bed().remove(0);
    bed().insert(0, "cardos");
    ASSERT_EQ(p11->C_GetTokenInfo(0, &token), CKR_OK);
    EXPECT_EQ(p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
    EXPECT_EQ(linesWith(trace(), "PKCS11ReaderSlot::getToken()", "Token not present."), 0u);

    // Another card of the same type: a new token, and the removal of the old one is
    // reported once.
    bed().remove(0);
    bed().insert(0, "cardos-2");
    ASSERT_EQ(p11->C_GetTokenInfo(0, &token), CKR_OK);
    slot = 99;
    EXPECT_EQ(p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_OK);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
    ASSERT_EQ(p11->C_GetTokenInfo(0, &token), CKR_OK);
    EXPECT_EQ(p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
    EXPECT_EQ(p11->C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(linesWith(trace(), "PKCS11ReaderSlot::getToken()", "Token not present."), 1u);
}

// Library start without any terminal: the message dialog with its check box, which
// writes ReaderWarning; no window when the user said so, when the start is silent or
// when no reader slots are wanted.
TEST_F(SlotsLive, NoTerminalDialogAtStartRemembersItsCheckBox) {
    start(0);
    const std::string script = m_hives.folder() + "/dialog.script";
    const std::string record = m_hives.folder() + "/dialog.record";
    std::ofstream(script) << "dialog 113\ncheck 1016 1\npress 1\n";
    setenv("TESMAR_DIALOG_SCRIPT", script.c_str(), 1);
    setenv("TESMAR_DIALOG_RECORD", record.c_str(), 1);
    {
        LoadedModule p11;
        ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
        CK_ULONG count = 0;
        EXPECT_EQ(p11->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
        EXPECT_EQ(count, 1u);  // the root store only
        EXPECT_EQ(p11->C_Finalize(nullptr), CKR_OK);
    }
    const std::string shown = readFile(record);
    EXPECT_NE(shown.find("DIALOG 113 "), std::string::npos) << shown;
    EXPECT_NE(shown.find("Es konnte kein geeignetes Smartcard Terminal gefunden werden."), std::string::npos);
    EXPECT_NE(readFile(m_hives.userPath()).find("\"ReaderWarning\"=\"No\""), std::string::npos);

    const struct {
        const char* machine;
        const char* user;
    } quiet[] = {
        {"", "\"ReaderWarning\"=\"No\"\n"},
        {"\"Silent\"=\"yes\"\n", ""},
        {"", "\"Reader\"=\"No\"\n"},
    };
    for (const auto& c : quiet) {
        SCOPED_TRACE(std::string(c.machine) + c.user);
        std::remove(record.c_str());
        m_hives.writeMachine(std::string(MACHINE_CLIENT) + c.machine);
        m_hives.writeUser(std::string(USER_CLIENT) + c.user);
        LoadedModule p11;
        ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
        EXPECT_EQ(p11->C_Finalize(nullptr), CKR_OK);
        EXPECT_EQ(readFile(record), "");
    }
    unsetenv("TESMAR_DIALOG_SCRIPT");
    unsetenv("TESMAR_DIALOG_RECORD");
}

}  // namespace

// The two answer forms of the token information, chosen by user or machine values: the
// standard one (the token asks for C_Login, a blank label is filled with model and
// serial number, so two cards of one type are told apart) and the classic one.
TEST_F(SlotsLive, LoginFlagsAndLabelsFollowTheAnswerForms) {
    const struct {
        const char* what;
        const char* user;
        bool loginRequired;
        bool labelFromCard;
    } cases[] = {
        {"defaults", "", true, true},
        {"both classic", "\"LoginRequired\"=\"No\"\n\"LabelFromCard\"=\"No\"\n", false, false},
        {"classic login only", "\"LoginRequired\"=\"no\"\n", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_bed.reset();
        start(2, std::string("\"Store\"=\"No\"\n") + c.user);
        bed().insert(0, "cardos");
        bed().insert(1, "cardos-2");
        LoadedModule p11;
        ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
        std::set<std::string> labels;
        for (CK_SLOT_ID slot : {0, 1}) {
            CK_TOKEN_INFO token;
            ASSERT_EQ(p11->C_GetTokenInfo(slot, &token), CKR_OK);
            const CK_FLAGS login = CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED;
            EXPECT_EQ(token.flags & login, c.loginRequired ? login : 0u);
            EXPECT_EQ(token.flags & ~login,
                      static_cast<CK_FLAGS>(CKF_RNG | CKF_TOKEN_INITIALIZED | CKF_SECONDARY_AUTHENTICATION));
            labels.insert(text(token.label, 32));
        }
        if (c.labelFromCard) {
            EXPECT_EQ(labels, (std::set<std::string>{padded("CardOS 5.3 0530112233445566", 32),
                                                     padded("CardOS 5.3 0530112233445567", 32)}));
        } else {
            EXPECT_EQ(labels, std::set<std::string>{std::string(32, ' ')});
        }
        EXPECT_EQ(p11->C_Finalize(nullptr), CKR_OK);
    }
}
