#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "support/konfigurator.h"
#include "support/vex_exception.h"
#include "temp_hives.h"

namespace {

const char* const MACHINE = MACHINE_CLIENT
    "\"Silent\"=\"yes\"\n"
    "\"ReaderTime\"=dword:00001388\n"
    "\"Minus\"=dword:ffffffff\n"
    "\"Reader3\"=\"a value, not the subkey\"\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\Reader3]\n"
    "\"ShareMode\"=dword:00000001\n"
    "\"ReaderName\"=\"Virtual Reader 0\"\n";

const char* const USER = USER_CLIENT "\"Store\"=\"\"\n\"Reader\"=\"NO\"\n";

class Konfigurator : public ::testing::Test {
protected:
    TempHives hives{MACHINE, USER};
    CKonfigurator config{"Kolmara GmbH", "Tesmar Client"};
};

}  // namespace

TEST_F(Konfigurator, PathWalksSubkeysAndReadsTypedValues) {
    int32_t shareMode = 2;
    EXPECT_EQ(getConfiguration(&config, SECTION_MACHINE, {cfgKey("Reader3"), cfgKey("ShareMode"), cfgNumber(&shareMode)}),
              0);
    EXPECT_EQ(shareMode, 1);

    VString name;
    EXPECT_EQ(getConfiguration(&config, SECTION_MACHINE, {cfgKey("Reader3"), cfgKey("ReaderName"), cfgVString(&name)}),
              0);
    EXPECT_STREQ(name.text(), "Virtual Reader 0");

    int32_t time = 15000;
    EXPECT_EQ(getConfiguration(&config, SECTION_MACHINE, {cfgKey("ReaderTime"), cfgReadNumber(&time)}), 0);
    EXPECT_EQ(time, 5000);

    std::string store = "preset";
    EXPECT_EQ(getConfiguration(&config, SECTION_USER, {cfgKey("Store"), cfgText(&store)}), 0);
    EXPECT_EQ(store, "");
}

TEST_F(Konfigurator, FailedReadsLeaveThePresetInPlace) {
    const struct {
        const char* what;
        const char* section;
        std::initializer_list<const char*> keys;
    } cases[] = {
        {"missing subkey in the middle", SECTION_MACHINE, {"Reader7", "ShareMode"}},
        {"missing value", SECTION_MACHINE, {"Reader3", "ErrorRetries"}},
        {"stored -1 reads as missing", SECTION_MACHINE, {"Minus"}},
        {"text value read as number", SECTION_MACHINE, {"Silent"}},
        {"machine value asked in the user hive", SECTION_USER, {"ReaderTime"}},
    };
    for (const auto& c : cases) {
        int32_t value = 2;
        std::vector<CfgElement> path;
        for (const char* k : c.keys) path.push_back(cfgKey(k));
        path.push_back(cfgNumber(&value));
        EXPECT_NE(config.get(c.section, path.data(), path.size()), 0) << c.what;
        EXPECT_EQ(value, 2) << c.what;
    }
    int32_t value = 2;
    EXPECT_EQ(getConfiguration(&config, "RegistryOther", {cfgKey("ReaderTime"), cfgNumber(&value)}), -1);
    EXPECT_EQ(getConfiguration(&config, SECTION_MACHINE, {cfgNumber(&value)}), -1);
}

TEST_F(Konfigurator, ValueNameThatIsAlsoASubkeyIsTakenAsTheSubkey) {
    std::string text = "preset";
    EXPECT_NE(getConfiguration(&config, SECTION_MACHINE, {cfgKey("Reader3"), cfgText(&text)}), 0);
    EXPECT_EQ(text, "preset");
}

TEST_F(Konfigurator, WritesCreateSubkeysAndAnEmptyTextDeletesTheValue) {
    int32_t x = 120;
    ASSERT_EQ(setConfiguration(&config, SECTION_USER, {cfgKey("Verify Dialog"), cfgKey("X"), cfgWriteNumber(&x)}), 0);
    int32_t back = 0;
    EXPECT_EQ(getConfiguration(&config, SECTION_USER, {cfgKey("Verify Dialog"), cfgKey("X"), cfgNumber(&back)}), 0);
    EXPECT_EQ(back, 120);

    VString pin("c2VjcmV0");
    ASSERT_EQ(setConfiguration(&config, SECTION_USER, {cfgKey("1234"), cfgKey("InfoboxPIN"), cfgVString(&pin)}), 0);
    VString empty;
    ASSERT_EQ(setConfiguration(&config, SECTION_USER, {cfgKey("1234"), cfgKey("InfoboxPIN"), cfgVString(&empty)}), 0);
    VString read("preset");
    EXPECT_NE(getConfiguration(&config, SECTION_USER, {cfgKey("1234"), cfgKey("InfoboxPIN"), cfgVString(&read)}), 0);
    EXPECT_STREQ(read.text(), "preset");
    EXPECT_EQ(readFile(hives.userPath()).find("InfoboxPIN"), std::string::npos);

    // The machine hive is read-only for the module.
    EXPECT_NE(setConfiguration(&config, SECTION_MACHINE, {cfgKey("ReaderTime"), cfgWriteNumber(&x)}), 0);
}

TEST(KonfiguratorHives, UnusableUserHiveLeavesMachineSettingsWorking) {
    TempHives hives{MACHINE};
    // A hive below a regular file can be neither read nor created.
    setenv("TESMAR_USER_HIVE", (hives.machinePath() + "/user.reg").c_str(), 1);
    CKonfigurator config("Kolmara GmbH", "Tesmar Client");
    EXPECT_FALSE(config.userKeyUsable());
    std::string store = "preset";
    EXPECT_NE(getConfiguration(&config, SECTION_USER, {cfgKey("Store"), cfgText(&store)}), 0);
    EXPECT_EQ(store, "preset");
    VString text("x");
    EXPECT_NE(setConfiguration(&config, SECTION_USER, {cfgKey("Store"), cfgVString(&text)}), 0);
    std::string silent;
    EXPECT_EQ(getConfiguration(&config, SECTION_MACHINE, {cfgKey("Silent"), cfgText(&silent)}), 0);
    EXPECT_EQ(silent, "yes");
}

TEST(KonfiguratorHives, MachineKeyThatCannotBeOpenedOrCreatedThrows) {
    TempHives hives{MACHINE};
    setenv("TESMAR_MACHINE_HIVE", (hives.machinePath() + "/machine.reg").c_str(), 1);
    try {
        CKonfigurator config("Kolmara GmbH", "Tesmar Client");
        FAIL();
    } catch (const Vex::CNoSuchObjectException& e) {
        EXPECT_EQ(e.location(), "CKonfigurator::CKonfigurator");
        EXPECT_EQ(e.reason(), "Cannot open Registry.\n");
    }
    EXPECT_THROW(CKonfigurator(nullptr, "Tesmar Client"), Vex::CBadArgumentException);
}
