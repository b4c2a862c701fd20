/*
 * Tests a configuration store that reads and writes registry-style hive files, a machine hive and
 * a user hive, written as text into temporary files. Each call passes a section and a path: key
 * elements walk down subkeys, and a final typed element either receives the value read or supplies
 * the value written. A successful read returns 0 and fills the target. A failed one returns
 * nonzero and leaves the caller's preset untouched. The constructor reads the machine hive and
 * throws on a malformed one, while missing hives are neither an error nor created until a user
 * value is written.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "support/konfigurator.h"
#include "support/vex_exception.h"
#include "temp_hives.h"

namespace {

// Values under the client key. 0x1388 is 5000, the number the path test expects for ReaderTime.
// Minus holds all bits set. Reader3 is both a text value and a subkey, which sets up the
// name-clash test.
const char* const MACHINE = MACHINE_CLIENT
    "\"Silent\"=\"yes\"\n"
    "\"ReaderTime\"=dword:00001388\n"
    "\"Minus\"=dword:ffffffff\n"
    "\"Reader3\"=\"a value, not the subkey\"\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\Reader3]\n"
    "\"ShareMode\"=dword:00000001\n"
    "\"ReaderName\"=\"Virtual Reader 0\"\n";

// Binary and trunc write the text byte for byte over any earlier content; the temporary stream
// flushes and closes at the end of the statement.
void writeFileText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Sorted so that two listings compare equal regardless of directory iteration order; the walk is
// recursive, so files created in subfolders also show up.
std::vector<std::string> filesBelow(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) names.push_back(entry.path());
    std::sort(names.begin(), names.end());
    return names;
}

// Store is present but empty, so reading it succeeds with empty text rather than failing.
const char* const USER = USER_CLIENT "\"Store\"=\"\"\n\"Reader\"=\"NO\"\n";

class Konfigurator : public ::testing::Test {
protected:
    // Declared before config so the hive files are in place when the CKonfigurator constructor
    // reads the machine hive, since members initialize in declaration order.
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

    // The preset 15000 differs from the stored 5000, so the check proves the stored value was
    // read.
    int32_t time = 15000;
    EXPECT_EQ(getConfiguration(&config, SECTION_MACHINE, {cfgKey("ReaderTime"), cfgReadNumber(&time)}), 0);
    EXPECT_EQ(time, 5000);

    std::string store = "preset";
    // An empty stored string counts as found and overwrites the preset.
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
    // Every case ends in the same number target preset to 2, so any partial write on a failed path
    // would show as a changed value.
    for (const auto& c : cases) {
        int32_t value = 2;
        std::vector<CfgElement> path;
        for (const char* k : c.keys) path.push_back(cfgKey(k));
        path.push_back(cfgNumber(&value));
        EXPECT_NE(config.get(c.section, path.data(), path.size()), 0) << c.what;
        EXPECT_EQ(value, 2) << c.what;
    }
    // An unknown section name and a path with no key element both fail with exactly -1, not merely
    // nonzero.
    int32_t value = 2;
    EXPECT_EQ(getConfiguration(&config, "RegistryOther", {cfgKey("ReaderTime"), cfgNumber(&value)}), -1);
    EXPECT_EQ(getConfiguration(&config, SECTION_MACHINE, {cfgNumber(&value)}), -1);
}

TEST_F(Konfigurator, ValueNameThatIsAlsoASubkeyIsTakenAsTheSubkey) {
    std::string text = "preset";
    // A single key that names both a value and a subkey resolves to the subkey, so there is no
    // value there to read as text.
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
    // Writing an empty text deletes the value. The read below then fails and keeps its preset, and
    // the name no longer appears anywhere in the user hive file.
    ASSERT_EQ(setConfiguration(&config, SECTION_USER, {cfgKey("1234"), cfgKey("InfoboxPIN"), cfgVString(&empty)}), 0);
    VString read("preset");
    EXPECT_NE(getConfiguration(&config, SECTION_USER, {cfgKey("1234"), cfgKey("InfoboxPIN"), cfgVString(&read)}), 0);
    EXPECT_STREQ(read.text(), "preset");
    EXPECT_EQ(readFile(hives.userPath()).find("InfoboxPIN"), std::string::npos);

    // The machine hive is read-only for the module.
    EXPECT_NE(setConfiguration(&config, SECTION_MACHINE, {cfgKey("ReaderTime"), cfgWriteNumber(&x)}), 0);
}

TEST(KonfiguratorHives, UnusableUserHiveLeavesMachineSettingsWorking) {
    // The user hive path is set inside the machine hive path, which is a regular file, so that
    // hive can be neither opened nor created.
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
    // Machine reads still succeed even though the user hive is unusable.
    EXPECT_EQ(getConfiguration(&config, SECTION_MACHINE, {cfgKey("Silent"), cfgText(&silent)}), 0);
    EXPECT_EQ(silent, "yes");
}

// The module only reads machine values: a missing hive file or client key reads as
// empty, and neither hive is created by starting up or by reading.
TEST(KonfiguratorHives, MissingHivesReadAsEmptyAndAreNotCreated) {
    const struct {
        const char* what;
        std::string machineBody;  // empty: no machine hive file
        const char* machineFolder;  // relative to the temporary folder
    } cases[] = {
        {"no hive file in an existing folder", "", ""},
        {"no hive file and no folder", "", "/etc/tesmar-client"},
        {"no folder, below a regular file", "", "/plain"},
        {"hive without the client key", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n\"Silent\"=\"yes\"\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempHives hives;
        // For the plain case a regular file takes the place of the folder, so the machine hive
        // path below it can never exist.
        if (std::string(c.machineFolder) == "/plain") writeFileText(hives.folder() + "/plain", "a file");
        const std::string machine = hives.folder() + c.machineFolder + "/machine.reg";
        setenv("TESMAR_MACHINE_HIVE", machine.c_str(), 1);
        if (!c.machineBody.empty()) hives.writeMachine(c.machineBody);
        // Snapshot taken before construction; construction and failed reads must leave the file
        // list unchanged, and the user key must still report usable.
        const auto before = filesBelow(hives.folder());

        std::unique_ptr<CKonfigurator> config;
        ASSERT_NO_THROW(config = std::make_unique<CKonfigurator>("Kolmara GmbH", "Tesmar Client"));
        std::string silent = "preset";
        EXPECT_NE(getConfiguration(config.get(), SECTION_MACHINE, {cfgKey("Silent"), cfgText(&silent)}), 0);
        EXPECT_EQ(silent, "preset");
        int32_t x = 7;
        EXPECT_NE(getConfiguration(config.get(), SECTION_USER, {cfgKey("Verify Dialog"), cfgKey("X"), cfgNumber(&x)}), 0);
        EXPECT_EQ(x, 7);
        EXPECT_TRUE(config->userKeyUsable());
        EXPECT_EQ(filesBelow(hives.folder()), before);

        // A machine value written later (by the administration program) is seen.
        if (std::string(c.machineFolder) != "/plain") {
            std::filesystem::create_directories(hives.folder() + c.machineFolder);
            writeFileText(machine, "Windows Registry Editor Version 5.00\n\n" MACHINE_CLIENT "\"Silent\"=\"yes\"\n");
            EXPECT_EQ(getConfiguration(config.get(), SECTION_MACHINE, {cfgKey("Silent"), cfgText(&silent)}), 0);
            EXPECT_EQ(silent, "yes");
        }
        // Only an explicit write creates the user hive, private to its owner.
        x = 120;
        EXPECT_EQ(setConfiguration(config.get(), SECTION_USER, {cfgKey("Verify Dialog"), cfgKey("X"), cfgWriteNumber(&x)}), 0);
        x = 0;
        EXPECT_EQ(getConfiguration(config.get(), SECTION_USER, {cfgKey("Verify Dialog"), cfgKey("X"), cfgNumber(&x)}), 0);
        EXPECT_EQ(x, 120);
        // The user hive created by the write must grant read and write to its owner only, with no
        // other permission bits set.
        struct stat st {};
        ASSERT_EQ(stat(hives.userPath().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

TEST(KonfiguratorHives, UnreadableMachineHiveThrows) {
    // The quoted name is never closed, so the hive cannot be parsed.
    TempHives hives{"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client]\n\"broken\n"};
    const auto before = readFile(hives.machinePath());
    try {
        CKonfigurator config("Kolmara GmbH", "Tesmar Client");
        FAIL();
    } catch (const Vex::CNoSuchObjectException& e) {
        EXPECT_EQ(e.location(), "CKonfigurator::CKonfigurator");
        EXPECT_EQ(e.reason(), "Cannot open Registry.\n");
    }
    // A failed parse must leave the machine hive file byte for byte unchanged.
    EXPECT_EQ(readFile(hives.machinePath()), before);
    EXPECT_THROW(CKonfigurator(nullptr, "Tesmar Client"), Vex::CBadArgumentException);
}
