// The slot information the slots build without a reader in the way: texts cut and
// padded, the hardware version read from a terminal description, and the root-store
// slot with its token.
#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"
#include "slots/pkcs11_fixed_slot.h"
#include "slots/pkcs11_reader_slot.h"
#include "slots_test_util.h"

namespace {

std::string text(const CK_UTF8CHAR* field, size_t size) { return std::string(reinterpret_cast<const char*>(field), size); }
// Requires value to be no longer than size, since the padding length is size − value.size().
std::string padded(const std::string& value, size_t size) { return value + std::string(size - value.size(), ' '); }

// The last dotted pair of numbers counts ("R1.2.3" gives 2.3), a missing part is 0, and each part
// keeps its low 8 bits: 300.257 becomes 300−256 = 44 and 257−256 = 1.
TEST(ReaderSlot, HardwareVersionFromTheTerminalDescription) {
    const struct {
        const char* description;
        int major, minor;
    } cases[] = {
        {"Reader 2.10", 2, 10},
        {"2.10", 2, 10},
        {"PC/SC Reader", 0, 0},
        {"", 0, 0},
        {"R1.2.3", 2, 3},
        {"Terminal V12.7 (build 5)", 12, 7},
        {"Reader 3.", 3, 0},
        {"Reader .4", 0, 4},
        // Each part is kept in 8 bits, also a number longer than any integer type.
        {"Reader 300.257", 44, 1},
        {"Reader 1.99999999999999999999", 1, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const CK_VERSION version = terminalHardwareVersion(c.description);
        EXPECT_EQ(version.major, c.major);
        EXPECT_EQ(version.minor, c.minor);
    }
}

// The description is cut to 64 characters and the manufacturer to 32; a null or empty text is
// replaced by "Unbekannt", then blank-padded to the field width.
TEST(FixedSlot, DescriptionAndManufacturerAreCutOrReplaced) {
    slotsUseMachineValues("");
    const std::string longText(70, 'D');
    const struct {
        const char* description;
        const char* manufacturer;
        std::string slotDescription, manufacturerId;
    } cases[] = {
        {"Kolmara Root Store", "Kolmara", padded("Kolmara Root Store", 64), padded("Kolmara", 32)},
        {longText.c_str(), longText.c_str(), std::string(64, 'D'), std::string(32, 'D')},
        {"", nullptr, padded("Unbekannt", 64), padded("Unbekannt", 32)},
        {nullptr, "", padded("Unbekannt", 64), padded("Unbekannt", 32)},
    };
    for (const auto& c : cases) {
        // The last two arguments are the hardware version, 1.0, as the next test checks.
        PKCS11FixedSlot slot(c.description, c.manufacturer, 1, 0);
        EXPECT_EQ(text(slot.slotInfo().slotDescription, 64), c.slotDescription);
        EXPECT_EQ(text(slot.slotInfo().manufacturerID, 32), c.manufacturerId);
    }
}

// The only flag is CKF_TOKEN_PRESENT, and the firmware version is the low 8 bits of each part of
// the module's product version.
TEST(FixedSlot, AlwaysOnlineWithItsTokenAndTheModuleVersion) {
    slotsUseMachineValues("");
    PKCS11FixedSlot slot("Kolmara Root Store", "Kolmara", 1, 0);
    const CK_SLOT_INFO& info = slot.slotInfo();
    EXPECT_EQ(info.flags, static_cast<CK_FLAGS>(CKF_TOKEN_PRESENT));
    EXPECT_EQ(info.hardwareVersion.major, 1);
    EXPECT_EQ(info.hardwareVersion.minor, 0);
    const platform::ProductVersion version = platform::productVersion();
    EXPECT_EQ(info.firmwareVersion.major, version.major & 0xFF);
    EXPECT_EQ(info.firmwareVersion.minor, version.minor & 0xFF);
    ASSERT_NE(slot.token(), nullptr);
    EXPECT_EQ(text(slot.token()->tokenInfo().label, 32), padded("Kolmara Root Store", 32));
    PKCS11Token* token = slot.token();
    // Polling changes nothing: the token is fixed.
    EXPECT_EQ(slot.online(1), 1u);
    EXPECT_TRUE(slot.isInserted());
    // getToken returns a non-zero code rather than 0.
    EXPECT_EQ(slot.getToken(), 0x80100069u);
    EXPECT_EQ(slot.connect(""), 0u);
    EXPECT_FALSE(slot.hasEvent());
    EXPECT_EQ(slot.offline(1), 1u);
    // Going offline keeps the same token object.
    EXPECT_EQ(slot.token(), token);
    // LogInfo writes a trace line naming the class and the method.
    slot.LogInfo();
    EXPECT_NE(slotsTraceSoFar().find("class PKCS11FixedSlot::LogInfo() at "), std::string::npos);
}

}  // namespace
