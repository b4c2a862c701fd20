// The main window's settings through the store against a temporary machine hive: what
// loading reads into the controls and what saving writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "admin_hive.h"
#include "app/admin_settings.h"
#include "config/config_entry.h"
#include "config/config_impl_registry.h"
#include "config/file_system.h"
#include "config/kolmara_config.h"

namespace {

using Kolmara::AdminSettings;
using Kolmara::ProgramLanguage;
namespace entry = Kolmara::entry;

class Settings : public ::testing::Test {
protected:
    // The hive starts with Language 0x40 (64), a dialogs-on-top text "ja", and a Trace subkey
    // holding an old log path and LogLevel 0x80 (128). The first file-system base puts the
    // application-data folder inside the temporary hive folder, so folders a save creates are
    // removed with it.
    Settings()
        : m_hive(CLIENT_SECTION "\"Language\"=dword:00000040\n\"MakeDialogsStayOnTop\"=\"ja\"\n" CLIENT_SUBKEY(
              "Trace") "\"Filename\"=\"/var/log/old/tesmarp11.log\"\n\"LogLevel\"=dword:00000080\n"),
          m_config(std::make_unique<Kolmara::ConfigImpl_Registry>()),
          m_folders(Kolmara::FileSystem::Bases{m_hive.folder() + "/appdata/Kolmara GmbH", "", "", "/tmp"}) {
        // Both registrations must come before any lookup, because reads and writes of unregistered
        // entry numbers fail.
        m_config.registerProgramEntries();
        m_folders.registerProgramFolders();
    }
    int32_t integer(int32_t number) {
        int32_t value = -1;
        // A failed read is also reported as a test failure naming the entry number, and -1 is
        // returned.
        EXPECT_TRUE(m_config.GetInteger(number, &value)) << number;
        return value;
    }
    std::string text(int32_t number) {
        // A failed read leaves this marker, so a comparison shows the failure instead of an empty
        // string.
        std::string value = "(unreadable)";
        m_config.GetString(number, &value);
        return value;
    }

    AdminHive m_hive;
    Kolmara::Config m_config;
    Kolmara::FileSystem m_folders;
};

TEST_F(Settings, LoadingReadsEnglishVariantYesTextAndLogLevel) {
    const AdminSettings loaded = Kolmara::loadSettings(m_config);
    // The stored 64 loads as English, "ja" as a yes text and LogLevel 128 as module logging on.
    // The two options that are absent from the hive load as false.
    EXPECT_EQ(loaded.language, ProgramLanguage::English);  // 64: an English variant
    EXPECT_TRUE(loaded.dialogsOnTop);                      // "ja"
    EXPECT_TRUE(loaded.moduleLogging);                     // LogLevel 128
    EXPECT_FALSE(loaded.minidriverLogging);
    EXPECT_FALSE(loaded.cleanCerts);
}

TEST_F(Settings, SavingWhatWasLoadedWritesNormalisedValues) {
    Kolmara::saveSettings(m_config, m_folders, Kolmara::loadSettings(m_config), nullptr);
    // Saving writes normalised values rather than what was read: language 57 instead of 64, "YES"
    // instead of "ja", log mode 2, and a log file name moved into the Trace folder below the
    // application-data base, which the save creates.
    EXPECT_EQ(integer(entry::LANGUAGE), 57);
    EXPECT_EQ(text(entry::DIALOGS_ON_TOP), "YES");
    EXPECT_EQ(integer(entry::LOG_MODE), 2);
    EXPECT_EQ(integer(entry::LOG_LEVEL), 128);
    const std::string trace = m_hive.folder() + "/appdata/Kolmara GmbH/Tesmar Client/Trace/";
    EXPECT_EQ(text(entry::LOG_FILENAME), trace + "tesmarp11.log");
    EXPECT_TRUE(std::filesystem::is_directory(trace));
    EXPECT_EQ(integer(entry::MINIDRIVER_LOGGING), 0);
    EXPECT_EQ(integer(entry::CLEAN_CERTS), 0);
}

TEST_F(Settings, SavingWithLoggingOffKeepsTheFilename) {
    AdminSettings settings;
    settings.moduleLogging = false;
    settings.minidriverLogging = true;
    settings.cleanCerts = true;
    Kolmara::saveSettings(m_config, m_folders, settings, nullptr);
    // With module logging off, mode and level both become 0.
    EXPECT_EQ(integer(entry::LOG_MODE), 0);
    EXPECT_EQ(integer(entry::LOG_LEVEL), 0);
    // The old file name from the hive stays untouched.
    EXPECT_EQ(text(entry::LOG_FILENAME), "/var/log/old/tesmarp11.log");
    EXPECT_EQ(integer(entry::MINIDRIVER_LOGGING), 1);
    EXPECT_EQ(integer(entry::CLEAN_CERTS), 1);
    EXPECT_EQ(text(entry::DIALOGS_ON_TOP), "NO");
    // The language left at the default of a fresh AdminSettings saves as 88.
    EXPECT_EQ(integer(entry::LANGUAGE), 88);
}

TEST_F(Settings, LanguageValuesAndTheReaderStepInItsPlace) {
    struct Case {
        const char* stored;  // the hive's Language line, empty: none
        ProgramLanguage loaded;
    } cases[] = {{"dword:00000039", ProgramLanguage::English}, {"dword:00000048", ProgramLanguage::English},
                 {"dword:00000049", ProgramLanguage::German},  {"dword:00000038", ProgramLanguage::German},
                 {"dword:00000058", ProgramLanguage::German},  {"", ProgramLanguage::German}};
    for (const Case& c : cases) {
        // An empty case writes only the header line, so the hive has no Language value at all.
        m_hive.writeMachine(*c.stored ? std::string(CLIENT_SECTION "\"Language\"=") + c.stored + "\n" : "");
        EXPECT_EQ(Kolmara::loadSettings(m_config).language, c.loaded) << c.stored;
    }
    // No selection saves 0; the reader step runs after the options and before the
    // language.
    AdminSettings settings;
    settings.language = ProgramLanguage::None;
    std::string seen;
    // The callback checks the order of the save. When it runs, DIALOGS_ON_TOP already reads NO and
    // LANGUAGE cannot be read yet, so seen stays exactly "NO".
    Kolmara::saveSettings(m_config, m_folders, settings, [&] {
        seen = text(entry::DIALOGS_ON_TOP);
        int32_t language = -1;
        if (m_config.GetInteger(entry::LANGUAGE, &language)) seen += " language written";
    });
    EXPECT_EQ(seen, "NO");
    // After the callback, ProgramLanguage::None has been saved as 0.
    EXPECT_EQ(integer(entry::LANGUAGE), 0);
}

}  // namespace
