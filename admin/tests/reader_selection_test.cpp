// Saving and loading the reader selection against a temporary machine hive, with reader
// lists as a refresh would find them.
#include <gtest/gtest.h>

#include <memory>

#include "admin_hive.h"
#include "config/config_errors.h"
#include "config/config_impl_registry.h"
#include "config/kolmara_config.h"
#include "readers/reader_selection.h"

namespace {

using Kolmara::ReaderKind;
using Kolmara::SelectionEntry;

// Two keys that begin with "Reader" but are no reader entries.
const std::string OTHER_KEYS = CLIENT_SUBKEY("Reader Settings") CLIENT_SUBKEY("Reader Settings\\REINER SCT")
    "\"VerifyFeature\"=dword:00000002\n" CLIENT_SUBKEY("ReaderSetup") "\"Step\"=\"1\"\n";

// Builds a CT-API row on a fixed library path; fields not set here keep CtapiRow's defaults.
Kolmara::CtapiRow terminal(const char* name, int port, bool secure = true, bool closeOnExit = true) {
    Kolmara::CtapiRow row;
    row.library = "/usr/lib/libct.so";
    row.port = port;
    row.displayName = name;
    row.isSecure = secure;
    row.closeOnExit = closeOnExit;
    return row;
}

class ReaderSelection : public ::testing::Test {
protected:
    ReaderSelection() : m_config(std::make_unique<Kolmara::ConfigImpl_Registry>()) {
        m_config.registerProgramEntries();
        m_lists.pcsc = {"Alpha Reader 00 00", "Beta Reader 01 00"};
        // One unnamed terminal and two terminals sharing a name, so loading by name can be tested;
        // the rows number CT-API terminals 0, 1, 2 by list position and PC/SC readers from 5000.
        m_lists.ctapi = {terminal("", 3, true), terminal("SCM SPR532", 1, true, false),
                         terminal("SCM SPR532", 2, true, false)};
    }
    // The values of one subkey of the client key as the hive file holds them; "(none)"
    // when the file has no such section.
    std::string section(const std::string& key) const {
        const std::string text = m_hive.machineText();
        const std::string header = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\" + key + "]\n";
        const size_t start = text.find(header);
        if (start == std::string::npos) return "(none)";
        // end + 1 keeps the last value's newline but not the blank line. Example: header at 100 of
        // size 30 and "\n\n" at 160 gives length 160 + 1 - 100 - 30 = 31, ending on the '\n' at
        // 160. Without a blank line the rest of the file is taken.
        const size_t end = text.find("\n\n", start);
        return text.substr(start + header.size(),
                           end == std::string::npos ? std::string::npos : end + 1 - start - header.size());
    }
    // The reader entries left in the hive.
    std::vector<std::string> entries() {
        std::vector<std::string> names;
        // Lists the client key's subkeys that begin with "Reader", so the two non-entry keys
        // appear alongside the entries, but nested keys such as REINER SCT do not.
        m_config.EnumKeys(Kolmara::entry::CLIENT_KEY, "Reader", &names);
        return names;
    }
    // Saving rewrites only reader entries; these two keys must come through unchanged.
    void expectOtherKeysKept() const {
        EXPECT_EQ(section("Reader Settings\\REINER SCT"), "\"VerifyFeature\"=dword:00000002\n");
        EXPECT_EQ(section("ReaderSetup"), "\"Step\"=\"1\"\n");
    }

    AdminHive m_hive;
    Kolmara::Config m_config;
    Kolmara::ReaderLists m_lists;
};

TEST_F(ReaderSelection, AnyReaderWritesOnlyTheWildcardEntry) {
    // The old Reader0 with a concrete name and the lowercase reader7 must both be gone after the
    // save.
    m_hive.writeMachine(OTHER_KEYS + CLIENT_SUBKEY("Reader0") "\"Reader\"=\"PCSC Reader\"\n\"ReaderName\"=\"Alt\"\n" +
                        CLIENT_SUBKEY("reader7") "\"Reader\"=\"x\"\n");
    // With anyReader set, the marked numbers are ignored and nothing is returned as saved.
    const auto saved = Kolmara::saveSelection(m_config, true, m_lists, {5000, 1});
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(entries(), (std::vector<std::string>{"Reader Settings", "Reader0", "ReaderSetup"}));
    // The values appear in the order the save writes them.
    EXPECT_EQ(section("Reader0"), "\"IsSecure\"=\"Yes\"\n\"Reader\"=\"PCSC Reader\"\n\"ReaderName\"=\"*\"\n"
                                  "\"UseGUI\"=\"Yes\"\n\"UseBeep\"=\"Yes\"\n\"UserMessage\"=\"\"\n");
    expectOtherKeysKept();
    const Kolmara::LoadedSelection loaded = Kolmara::loadSelection(m_config);
    EXPECT_TRUE(loaded.anyReader);
    EXPECT_TRUE(loaded.saved.empty());
}

TEST_F(ReaderSelection, MarkedRowsBecomeEntriesInListOrder) {
    m_hive.writeMachine(OTHER_KEYS);
    // Numbers outside the lists are skipped without a gap in the entries.
    const auto saved = Kolmara::saveSelection(m_config, false, m_lists, {5001, 5002, 0, 3, -1, 1});
    const std::vector<SelectionEntry> expected{
        {ReaderKind::Pcsc, "Beta Reader 01 00"}, {ReaderKind::Ctapi, ""}, {ReaderKind::Ctapi, "SCM SPR532"}};
    EXPECT_EQ(saved, expected);
    EXPECT_EQ(entries(),
              (std::vector<std::string>{"Reader Settings", "Reader0", "Reader1", "Reader2", "ReaderSetup"}));
    expectOtherKeysKept();
    EXPECT_EQ(section("Reader0"), "\"IsSecure\"=\"Yes\"\n\"Reader\"=\"PCSC Reader\"\n\"ReaderName\"=\"Beta Reader 01 00\"\n"
                        "\"UseGUI\"=\"Yes\"\n\"UseBeep\"=\"Yes\"\n\"UserMessage\"=\"\"\n");
    // A terminal no prefix matched: empty Reader and ReaderName, all flags yes.
    EXPECT_EQ(section("Reader1"), "\"IsSecure\"=\"Yes\"\n\"Reader\"=\"\"\n\"ReaderName\"=\"\"\n\"UseGUI\"=\"Yes\"\n"
                        "\"UseBeep\"=\"No\"\n\"UserMessage\"=\"\"\n\"CTAPI\"=\"/usr/lib/libct.so\"\n"
                        "\"CTPort\"=dword:00000003\n\"CloseOnExit\"=\"Yes\"\n");
    // From the terminal on port 1, which was built with closeOnExit false.
    EXPECT_EQ(section("Reader2"), "\"IsSecure\"=\"Yes\"\n\"Reader\"=\"SCM SPR532\"\n\"ReaderName\"=\"SCM SPR532\"\n"
                        "\"UseGUI\"=\"Yes\"\n\"UseBeep\"=\"No\"\n\"UserMessage\"=\"\"\n"
                        "\"CTAPI\"=\"/usr/lib/libct.so\"\n\"CTPort\"=dword:00000001\n\"CloseOnExit\"=\"No\"\n");

    // Read back: the second radio button and the same saved selection, which marks both
    // terminals of the same name.
    const Kolmara::LoadedSelection loaded = Kolmara::loadSelection(m_config);
    EXPECT_FALSE(loaded.anyReader);
    EXPECT_EQ(loaded.saved, expected);
    // Marking goes by name, so the terminal on port 2, never saved, is marked too; the unnamed
    // terminal shows as "Unbekannter Kartenleser".
    const auto rows = Kolmara::listRows(m_lists, loaded.saved);
    const struct {
        int32_t number;
        const char* text;
        const char* interfaceName;
        bool marked;
    } expectedRows[] = {
        {5000, "Alpha Reader 00 00", "PC/SC", false}, {5001, "Beta Reader 01 00", "PC/SC", true},
        {0, "Unbekannter Kartenleser", "CT-API", true}, {1, "SCM SPR532", "CT-API", true},
        {2, "SCM SPR532", "CT-API", true},
    };
    ASSERT_EQ(rows.size(), std::size(expectedRows));
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].number, expectedRows[i].number);
        EXPECT_EQ(rows[i].text, expectedRows[i].text);
        EXPECT_EQ(rows[i].interfaceName, expectedRows[i].interfaceName);
        EXPECT_EQ(rows[i].marked, expectedRows[i].marked);
    }
}

TEST_F(ReaderSelection, NothingMarkedLeavesNoEntries) {
    m_hive.writeMachine(OTHER_KEYS + CLIENT_SUBKEY("Reader0") "\"Reader\"=\"PCSC Reader\"\n\"ReaderName\"=\"*\"\n");
    EXPECT_TRUE(Kolmara::saveSelection(m_config, false, m_lists, {}).empty());
    EXPECT_EQ(entries(), (std::vector<std::string>{"Reader Settings", "ReaderSetup"}));
    expectOtherKeysKept();
    const Kolmara::LoadedSelection loaded = Kolmara::loadSelection(m_config);
    EXPECT_FALSE(loaded.anyReader);
    EXPECT_TRUE(loaded.saved.empty());
}

// Each case rewrites or removes the hive, then loads. Only a lone Reader0 naming "PCSC Reader"
// with "*" counts as the wildcard. A wildcard beside another entry, or a reader name in other
// case, loads as plain entries.
TEST_F(ReaderSelection, LoadingTellsTheWildcardFromOtherEntries) {
    const struct {
        const char* name;
        std::string sections;
        bool anyReader;
        std::vector<SelectionEntry> saved;
    } cases[] = {
        {"no hive", "", false, {}},
        {"no entries", OTHER_KEYS, false, {}},
        {"wildcard among the other keys", OTHER_KEYS + CLIENT_SUBKEY("Reader0")
                                              "\"Reader\"=\"PCSC Reader\"\n\"ReaderName\"=\"*\"\n",
         true, {}},
        {"wildcard and one more",
         CLIENT_SUBKEY("Reader0") "\"Reader\"=\"PCSC Reader\"\n\"ReaderName\"=\"*\"\n" CLIENT_SUBKEY("Reader1")
             "\"Reader\"=\"cyberJack kb\"\n\"ReaderName\"=\"cyberJack kb\"\n\"CTAPI\"=\"libct.so\"\n",
         false, {{ReaderKind::Pcsc, "*"}, {ReaderKind::Ctapi, "cyberJack kb"}}},
        {"names compared exactly", CLIENT_SUBKEY("Reader0") "\"Reader\"=\"pcsc reader\"\n\"ReaderName\"=\"*\"\n",
         false, {{ReaderKind::Pcsc, "*"}}},
        {"values missing", CLIENT_SUBKEY("READER5"), false, {{ReaderKind::Pcsc, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty section text stands for a machine without a hive file, so the file is removed
        // instead of written.
        if (c.sections.empty()) {
            std::remove((m_hive.folder() + "/machine.reg").c_str());
        } else {
            m_hive.writeMachine(c.sections);
        }
        const Kolmara::LoadedSelection loaded = Kolmara::loadSelection(m_config);
        EXPECT_EQ(loaded.anyReader, c.anyReader);
        EXPECT_EQ(loaded.saved, c.saved);
        // The wildcard entry of a selection marks no row.
        for (const auto& row : Kolmara::listRows(m_lists, loaded.saved)) EXPECT_FALSE(row.marked) << row.text;
    }
}

// The collector and PlainUser exist only for this block; the message is built while the collector
// still holds the failures.
TEST_F(ReaderSelection, SaveOnAReadOnlyHiveReportsWhatWasNotWritten) {
    m_hive.writeMachine(CLIENT_SUBKEY("Reader0") "\"Reader\"=\"PCSC Reader\"\n\"ReaderName\"=\"Alt\"\n");
    const std::string before = m_hive.machineText();
    std::string message;
    {
        Kolmara::ConfigFailureCollector collector;
        PlainUser user(m_hive);
        Kolmara::saveSelection(m_config, false, m_lists, {5000});
        message = Kolmara::saveFailureMessage(collector.failures());
    }
    // The refused save leaves the hive file byte for byte as it was.
    EXPECT_EQ(m_hive.machineText(), before);
    EXPECT_NE(message.find("    Software\\Kolmara GmbH\\Tesmar Client\\Reader0\n"), std::string::npos) << message;
    EXPECT_NE(message.find("    Software\\Kolmara GmbH\\Tesmar Client\\Reader0 \xE2\x80\x93 ReaderName\n"),
              std::string::npos)
        << message;
    // The message also states that administrator rights are needed.
    EXPECT_NE(message.find("Administratorrechte erforderlich"), std::string::npos);
}

}  // namespace
