// The settings store against a temporary machine hive: typed reads and writes as the
// module reads them, the yes/no readings, key enumeration and removal, and the failures
// a save collects when the hive cannot be written.
#include <gtest/gtest.h>

#include <memory>

#include "admin_hive.h"
#include "config/config_errors.h"
#include "config/config_impl_registry.h"
#include "config/kolmara_config.h"

namespace {

using Kolmara::Config;
using Kolmara::ConfigFailure;
using Kolmara::ConfigFailureCollector;

class ConfigStore : public ::testing::Test {
protected:
    // m_hive is declared before m_config, so the hive environment variables are set before the
    // store and its back end are built.
    ConfigStore() : m_config(std::make_unique<Kolmara::ConfigImpl_Registry>()) {
        m_config.registerProgramEntries();
    }
    // Entry 900: `value` in the client key.
    Config& clientValue(const char* value) {
        // Registering 900 again replaces its key and value name; several tests rely on this to
        // point one number at another value.
        m_config.registerEntry(900, "Tesmar Client", value);
        return m_config;
    }

    AdminHive m_hive;
    Config m_config;
};

TEST_F(ConfigStore, TypedWritesAreWhatTheModuleReads) {
    EXPECT_TRUE(m_config.initialised());
    ASSERT_TRUE(m_config.SetInteger(Kolmara::entry::LOG_LEVEL, 128));
    // The hive has no file yet, so these writes create it from nothing.
    ASSERT_TRUE(m_config.SetString(Kolmara::entry::LOG_FILENAME, "/home/a/Trace/tesmarp11.log"));
    ASSERT_TRUE(m_config.SetBoolean(Kolmara::entry::CLEAN_CERTS, true));
    ASSERT_TRUE(clientValue("Blob").SetBinary(900, {0x01, 0xFE}));
    ASSERT_TRUE(m_config.SetInteger(Kolmara::entry::LANGUAGE, -2));
    ASSERT_TRUE(m_config.SetString(Kolmara::entry::DIALOGS_ON_TOP, ""));
    const std::string text = m_hive.machineText();
    // A key the store creates is written with "Software" in this spelling. Within the Trace
    // section, LogLevel comes before Filename, in the order of the writes.
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Kolmara GmbH\\Tesmar Client\\Trace]\n"
                        "\"LogLevel\"=dword:00000080\n\"Filename\"=\"/home/a/Trace/tesmarp11.log\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"CleanCertsOnRefresh\"=dword:00000001"), std::string::npos) << text;
    // Binary values are written as lowercase hex bytes separated by commas.
    EXPECT_NE(text.find("\"Blob\"=hex:01,fe"), std::string::npos) << text;
    // -2 is stored as the 32-bit two's-complement dword fffffffe and reads back below as -2.
    EXPECT_NE(text.find("\"Language\"=dword:fffffffe"), std::string::npos) << text;
    EXPECT_NE(text.find("\"MakeDialogsStayOnTop\"=\"\""), std::string::npos) << text;

    int32_t number = 0;
    EXPECT_TRUE(m_config.GetInteger(Kolmara::entry::LOG_LEVEL, &number));
    EXPECT_EQ(number, 128);
    EXPECT_TRUE(m_config.GetInteger(Kolmara::entry::LANGUAGE, &number));
    EXPECT_EQ(number, -2);
    std::string name;
    EXPECT_TRUE(m_config.GetString(Kolmara::entry::LOG_FILENAME, &name));
    EXPECT_EQ(name, "/home/a/Trace/tesmarp11.log");
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(m_config.GetBinary(900, &bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x01, 0xFE}));
    // A missing value leaves the caller's default.
    number = 7;
    // VERSION is registered but never written in this test.
    EXPECT_FALSE(m_config.GetInteger(Kolmara::entry::VERSION, &number));
    EXPECT_EQ(number, 7);
}

TEST_F(ConfigStore, BooleanAndYesTextReadings) {
    const struct {
        const char* value;  // the registry line
        bool ok;
        bool fromFalse;     // result with the preset false
        bool fromTrue;      // result with the preset true
        bool yesText;
    } cases[] = {
        {"dword:00000100", true, false, false, false},  // only the lowest byte counts
        {"dword:00000001", true, true, true, false},
        {"dword:00000000", true, false, false, false},
        {"\"yesterday\"", true, true, true, false},
        {"\"Y\"", true, false, false, true},
        {"\"y\"", true, false, false, true},
        {"\"YES\"", true, true, true, true},
        {"\"Ja\"", true, false, false, true},
        {"\"true\"", true, false, false, true},
        {"\"no\"", true, false, false, false},
        {"hex:01", true, false, true, false},  // another type: read, value unchanged
    };
    // Each case rewrites the hive with only that value, then reads it with the preset false and
    // the preset true. Where fromFalse and fromTrue differ, as for the binary value, the read
    // succeeded but left the preset alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        m_hive.writeMachine(CLIENT_SECTION "\"MakeDialogsStayOnTop\"=" + std::string(c.value) + "\n");
        bool value = false;
        EXPECT_EQ(m_config.GetBoolean(Kolmara::entry::DIALOGS_ON_TOP, &value), c.ok);
        EXPECT_EQ(value, c.fromFalse);
        value = true;
        EXPECT_EQ(m_config.GetBoolean(Kolmara::entry::DIALOGS_ON_TOP, &value), c.ok);
        EXPECT_EQ(value, c.fromTrue);
        // The two readings differ. GetBoolean turns "yesterday" and "YES" true but "Y", "Ja" and
        // "true" false, while IsYesText accepts those three and "YES" but not "yesterday".
        EXPECT_EQ(m_config.IsYesText(Kolmara::entry::DIALOGS_ON_TOP), c.yesText);
    }
}

TEST_F(ConfigStore, ValuesTooLongForTheirBufferFailToRead) {
    // GetString: 2047 bytes with the terminator still fit, 2048 do not.
    const std::string fits(2046, 'a');
    clientValue("Text").SetString(900, fits);
    std::string text;
    EXPECT_TRUE(m_config.GetString(900, &text));
    EXPECT_EQ(text, fits);
    // 2047 characters plus the terminator make 2048 bytes, one over the limit, so the read below
    // fails and keeps "before".
    m_config.SetString(900, fits + "b");
    text = "before";
    EXPECT_FALSE(m_config.GetString(900, &text));
    EXPECT_EQ(text, "before");
    // GetBoolean: at most 256 bytes.
    m_config.SetString(900, "Yes" + std::string(252, ' '));  // 256 bytes
    bool yes = false;
    EXPECT_TRUE(m_config.GetBoolean(900, &yes));
    EXPECT_TRUE(yes);
    // 3 + 253 = 256 characters, 257 bytes with the terminator, so the read fails and yes stays
    // false.
    m_config.SetString(900, "Yes" + std::string(253, ' '));
    yes = false;
    EXPECT_FALSE(m_config.GetBoolean(900, &yes));
    EXPECT_FALSE(yes);
    // GetInteger: at most four bytes of any type, over the caller's number.
    m_config.SetString(900, "");
    int32_t number = 0x01020304;
    EXPECT_TRUE(m_config.GetInteger(900, &number));
    EXPECT_EQ(number, 0x01020300);
    m_config.SetBinary(900, {1, 2, 3, 4, 5});
    // Five bytes exceed the four-byte limit, so the read fails.
    EXPECT_FALSE(m_config.GetInteger(900, &number));
}

TEST_F(ConfigStore, EnumKeysByPrefixIgnoringCase) {
    // Six subkeys. "Rea" is shorter than the prefix, and "Cache" and "Trace" do not begin with it,
    // so only three names match the lowercase prefix "reader".
    m_hive.writeMachine(CLIENT_SUBKEY("Cache") CLIENT_SUBKEY("Reader Settings") CLIENT_SUBKEY("Reader0")
                            CLIENT_SUBKEY("ReaderSetup") CLIENT_SUBKEY("Trace") CLIENT_SUBKEY("Rea"));
    std::vector<std::string> names;
    EXPECT_TRUE(m_config.EnumKeys(Kolmara::entry::CLIENT_KEY, "reader", &names));
    EXPECT_EQ(names, (std::vector<std::string>{"Reader Settings", "Reader0", "ReaderSetup"}));
    // An empty prefix matches every subkey.
    EXPECT_TRUE(m_config.EnumKeys(Kolmara::entry::CLIENT_KEY, "", &names));
    EXPECT_EQ(names.size(), 6u);
    names = {"stale"};
    m_config.registerEntry(900, "Tesmar Client\\Missing");
    // Enumerating a missing key fails and leaves the vector empty, so the stale entry is gone.
    EXPECT_FALSE(m_config.EnumKeys(900, "", &names));
    EXPECT_TRUE(names.empty());
}

TEST_F(ConfigStore, WritingBelowAMissingKeyCreatesThePath) {
    m_hive.writeMachine(CLIENT_SECTION "\"Version\"=\"3.0\"\n");
    m_config.registerEntry(900, "Tesmar Client\\New\\Deeper", "Value");
    // Both missing levels, New and Deeper, are created. The new section keeps the "SOFTWARE"
    // spelling of the key that already stands in the hive.
    ASSERT_TRUE(m_config.SetInteger(900, 5));
    EXPECT_NE(m_hive.machineText().find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\New\\Deeper]\n"
                                        "\"Value\"=dword:00000005"),
              std::string::npos)
        << m_hive.machineText();
}

TEST_F(ConfigStore, RemovePathRefusesAKeyWithSubkeysAndRemoveKeyDeletesOneValue) {
    const std::string sections = CLIENT_SUBKEY("Reader0") "\"Reader\"=\"PCSC Reader\"\n\"ReaderName\"=\"*\"\n"
        CLIENT_SUBKEY("Reader1") CLIENT_SUBKEY("Reader1\\Inner");
    m_hive.writeMachine(sections);
    // The trailing backslash names the key itself. Removing Reader1 fails while it still has the
    // subkey Inner, and Inner stays in the file.
    m_config.registerEntry(Kolmara::entry::READER_REMOVE, "Tesmar Client\\Reader1\\");
    EXPECT_FALSE(m_config.RemovePath(Kolmara::entry::READER_REMOVE));
    EXPECT_NE(m_hive.machineText().find("Reader1\\Inner"), std::string::npos);

    m_config.registerEntry(Kolmara::entry::READER_REMOVE, "Tesmar Client\\Reader1\\Inner\\");
    // Removing bottom-up works: first Inner, then Reader1, after which no text "Reader1" is left
    // in the hive.
    EXPECT_TRUE(m_config.RemovePath(Kolmara::entry::READER_REMOVE));
    m_config.registerEntry(Kolmara::entry::READER_REMOVE, "Tesmar Client\\Reader1");
    EXPECT_TRUE(m_config.RemovePath(Kolmara::entry::READER_REMOVE));
    EXPECT_EQ(m_hive.machineText().find("Reader1"), std::string::npos);
    EXPECT_FALSE(m_config.RemovePath(Kolmara::entry::READER_REMOVE));  // gone already

    // With a value name, RemoveKey deletes only that value. A second call fails because the value
    // is gone.
    m_config.registerEntry(900, "Tesmar Client\\Reader0", "ReaderName");
    EXPECT_TRUE(m_config.RemoveKey(900));
    EXPECT_FALSE(m_config.RemoveKey(900));
    m_config.registerEntry(900, "Tesmar Client\\Reader0");
    EXPECT_FALSE(m_config.RemoveKey(900));  // no value name
    const std::string text = m_hive.machineText();
    EXPECT_EQ(text.find("ReaderName"), std::string::npos);
    // The sibling value Reader survives the removal of ReaderName.
    EXPECT_NE(text.find("\"Reader\"=\"PCSC Reader\""), std::string::npos);
}

TEST_F(ConfigStore, UnregisteredNumbersAndMissingBackEndFail) {
    // While the collector is in scope, it receives the failures. Both calls on the unregistered
    // number 77 are recorded, and the failed read leaves number at 3.
    ConfigFailureCollector collector;
    int32_t number = 3;
    EXPECT_FALSE(m_config.GetInteger(77, &number));
    EXPECT_FALSE(m_config.SetInteger(77, 1));
    EXPECT_EQ(number, 3);
    ASSERT_EQ(collector.failures().size(), 2u);
    EXPECT_EQ(collector.failures()[0].text, "config entry is NULL");
    // A missing entry does not count as a failed write, so anyWriteFailed stays false although
    // SetInteger was refused.
    EXPECT_FALSE(collector.anyWriteFailed());

    // A store without a back end reports that it is not initialised. Registering entries still
    // works, but writes fail and no hive file appears.
    Config empty(nullptr);
    EXPECT_FALSE(empty.initialised());
    empty.registerProgramEntries();
    EXPECT_FALSE(empty.SetInteger(Kolmara::entry::LOG_LEVEL, 1));
    EXPECT_EQ(m_hive.machineText(), "");
}

TEST_F(ConfigStore, ReadFailuresNameTheCallAndTheError) {
    ConfigFailureCollector collector;
    std::string text;
    // With no hive file even the key cannot be opened. Once the key exists but the value does not,
    // the value query fails instead.
    EXPECT_FALSE(m_config.GetString(Kolmara::entry::VERSION, &text));  // no hive at all
    m_hive.writeMachine(CLIENT_SECTION "\"Other\"=\"x\"\n");
    int32_t number = 0;
    EXPECT_FALSE(m_config.GetInteger(Kolmara::entry::LANGUAGE, &number));
    ASSERT_EQ(collector.failures().size(), 2u);
    EXPECT_EQ(collector.failures()[0].text, "Error RegOpenKeyExA 2");
    EXPECT_EQ(collector.failures()[1].text, "Error RegQueryValueExA (GetInteger) 2");
    EXPECT_EQ(collector.failures()[1].key, "Software\\Kolmara GmbH\\Tesmar Client");
    EXPECT_EQ(collector.failures()[1].value, "Language");
    // Read failures are left out of the save message, which therefore stays empty.
    EXPECT_EQ(Kolmara::saveFailureMessage(collector.failures()), "");
}

TEST_F(ConfigStore, ReadOnlyHiveCollectsTheFailedWritesIntoOneMessage) {
    const std::string before = CLIENT_SECTION "\"Language\"=dword:00000058\n" CLIENT_SUBKEY("Reader0")
        "\"Reader\"=\"PCSC Reader\"\n";
    m_hive.writeMachine(before);
    std::vector<ConfigFailure> failures;
    {
        ConfigFailureCollector collector;
        // PlainUser lives only inside this block, so write permission is back before the file is
        // compared below. The collector also ends there, after its failures have been copied out.
        PlainUser user(m_hive);
        int32_t language = 0;
        EXPECT_TRUE(m_config.GetInteger(Kolmara::entry::LANGUAGE, &language));  // reading still works
        EXPECT_EQ(language, 88);
        EXPECT_FALSE(m_config.SetInteger(Kolmara::entry::LANGUAGE, 57));
        EXPECT_FALSE(m_config.SetString(Kolmara::entry::DIALOGS_ON_TOP, "YES"));
        EXPECT_FALSE(m_config.SetString(Kolmara::entry::DIALOGS_ON_TOP, "NO"));
        EXPECT_FALSE(m_config.SetInteger(Kolmara::entry::LOG_LEVEL, 128));  // key Trace is missing
        m_config.registerEntry(Kolmara::entry::READER_REMOVE, "Tesmar Client\\Reader0");
        EXPECT_FALSE(m_config.RemovePath(Kolmara::entry::READER_REMOVE));
        failures = collector.failures();
        EXPECT_TRUE(collector.anyWriteFailed());
    }
    EXPECT_EQ(m_hive.machineText(), "Windows Registry Editor Version 5.00\n\n" + before);
    // There are five failures but four listed entries. Both DIALOGS_ON_TOP writes fail, yet the
    // message names that value once, and the removal is listed by its key with no value.
    ASSERT_EQ(failures.size(), 5u);
    EXPECT_EQ(failures[0].text, "Error RegSetValueExA (SetInteger) ERROR_ACCESS_DENIED");
    EXPECT_EQ(failures[1].text, "Error RegSetValueExA (SetString) ERROR_ACCESS_DENIED");
    // Writing below the missing Trace key fails at creating the key, not at setting the value.
    EXPECT_EQ(failures[3].text, "Error RegCreateKeyExA ERROR_ACCESS_DENIED");
    EXPECT_EQ(failures[4].text, "Error RemovePath ERROR_ACCESS_DENIED");

    const std::string message = Kolmara::saveFailureMessage(failures);
    // The message lists each failed key with its value after a dash, then asks for a restart with
    // administrator rights.
    EXPECT_EQ(message,
              "Die Einstellungen konnten nicht vollst\xC3\xA4ndig gespeichert werden.\n\n"
              "Folgende Eintr\xC3\xA4ge wurden nicht geschrieben:\n"
              "    Software\\Kolmara GmbH\\Tesmar Client \xE2\x80\x93 Language\n"
              "    Software\\Kolmara GmbH\\Tesmar Client \xE2\x80\x93 MakeDialogsStayOnTop\n"
              "    Software\\Kolmara GmbH\\Tesmar Client\\Trace \xE2\x80\x93 LogLevel\n"
              "    Software\\Kolmara GmbH\\Tesmar Client\\Reader0\n"
              "\nZum \xC3\x84ndern dieser Einstellungen sind Administratorrechte erforderlich. "
              "Bitte starten Sie das Programm mit Administratorrechten erneut.");
}

TEST(ConfigFailureMessage, ListsAtMostTenEntries) {
    std::vector<ConfigFailure> failures;
    // Twelve failures with the distinct keys Key0 to Key11 and no value name.
    for (int i = 0; i < 12; ++i) failures.push_back(ConfigFailure{"x", "Key" + std::to_string(i), "", true});
    const std::string message = Kolmara::saveFailureMessage(failures);
    // Ten entries are listed, Key0 to Key9, then one line counts the two left out; Key10 and Key11
    // never appear.
    EXPECT_NE(message.find("    Key9\n    ... und 2 weitere\n"), std::string::npos) << message;
    EXPECT_EQ(message.find("Key10"), std::string::npos);
}

TEST(ConfigFailureCollector, PutsTheReporterBeforeBack) {
    std::vector<std::string> outer;
    // A global reporter is installed here. A collector created afterwards takes the failures while
    // it lives and puts this reporter back when it ends.
    Kolmara::setConfigErrorReporter([&](const ConfigFailure& f) { outer.push_back(f.text); });
    {
        ConfigFailureCollector inner;
        // The inner collector catches this failure, so outer never sees it.
        Kolmara::reportMissingEntry();
        EXPECT_EQ(inner.failures().size(), 1u);
    }
    // With the inner collector gone, this failure reaches outer; the error code 0 is rendered as
    // ERROR_SUCCESS.
    Kolmara::reportConfigFailure("Error RemoveKey", 0, "K", "V", true);
    Kolmara::setConfigErrorReporter(nullptr);
    // The reporter has been cleared, so this failure does not reach outer, which holds exactly one
    // text.
    Kolmara::reportMissingEntry();
    EXPECT_EQ(outer, std::vector<std::string>{"Error RemoveKey ERROR_SUCCESS"});
}

}  // namespace
