// The reader page's data path end to end: PC/SC readers from a real pcscd with virtual
// readers, CT-API terminals from the test driver, the selection saved to and loaded from
// the machine hive, and the module's reader factory building exactly the readers the
// saved entries name (the module is linked by this test only, never by the program).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>

#include "admin_hive.h"
#include "config/config_impl_registry.h"
#include "config/kolmara_config.h"
#include "ctapi_fixture.h"
#include "live_testbed.h"
#include "reader/pkcs11_reader.h"
#include "reader/pkcs11_reader_ctapi.h"
#include "reader/reader_factory.h"
#include "readers/pcsc_listing.h"
#include "readers/reader_selection.h"
#include "support/konfigurator.h"

namespace {

using Kolmara::ReaderKind;
using Kolmara::SelectionEntry;

std::vector<CtapiReaderEntry> g_ctapiEntries;

// Stands in for the CT-API readers of the module: records what the factory hands over.
std::unique_ptr<CPKCS11Reader> recordCtapiReader(const CtapiReaderEntry& entry, CtapiLibraries&) {
    g_ctapiEntries.push_back(entry);
    const auto port = static_cast<uint16_t>(entry.port);
    return std::make_unique<CPKCS11Reader_CTAPI>(nullptr, entry.displayName, port, port, entry.vendor, entry.library,
                                                 entry.useGui, entry.closeOnExit, entry.cachePin, entry.isSecure,
                                                 nullptr, entry.userMessage);
}

class LiveReaderSelection : public ::testing::Test {
protected:
    LiveReaderSelection()
        : m_bed(2),
          m_terminals("1 tagged DESCTCJSEC 3.1\n2 bare DESCMSPRx3 Pinpad\n"),
          m_config(std::make_unique<Kolmara::ConfigImpl_Registry>()) {
        m_config.registerProgramEntries();
        m_hive.writeMachine(CLIENT_SECTION "\"CtApiLibraries\"=\"" + CtapiTerminals::driver() + "\"\n" +
                            CLIENT_SUBKEY("Reader Settings\\Tesmar Virtual") "\"VerifyFeature\"=dword:00000001\n" +
                            CLIENT_SUBKEY("ReaderSetup") "\"Step\"=\"2\"\n" +
                            CLIENT_SUBKEY("Reader0") "\"Reader\"=\"PCSC Reader\"\n\"ReaderName\"=\"*\"\n");
        g_ctapiEntries.clear();
        m_before = setCtapiReaderBuilder(recordCtapiReader);
    }
    ~LiveReaderSelection() override {
        m_factory.reset();
        setCtapiReaderBuilder(m_before);
        destroyKonfigurator();
    }
    // The module's reader factory on the hive as it stands now.
    std::vector<std::string> moduleReaders() {
        m_factory.reset();
        destroyKonfigurator();
        m_factory = std::make_unique<CPKCS11ReaderFactory>(nullptr);
        return m_factory->names();
    }

    LiveTestbed m_bed;
    CtapiTerminals m_terminals;
    AdminHive m_hive;
    Kolmara::Config m_config;
    Kolmara::CtapiScanner m_scanner;
    CtapiReaderBuilder m_before = nullptr;
    std::unique_ptr<CPKCS11ReaderFactory> m_factory;
};

TEST_F(LiveReaderSelection, MarkedRowsSurviveSaveAndLoadAndNameTheModulesReaders) {
    const Kolmara::LoadedSelection first = Kolmara::loadSelection(m_config);
    EXPECT_TRUE(first.anyReader);
    const Kolmara::ReaderLists lists = Kolmara::findReaders(m_config, m_scanner);
    ASSERT_EQ(lists.pcsc, m_bed.readerNames());
    ASSERT_EQ(lists.ctapi.size(), 2u);
    EXPECT_EQ(lists.ctapi[0].displayName, "cyberJack Secoder");
    EXPECT_EQ(lists.ctapi[1].displayName, "SCM SPR532");
    for (const auto& row : Kolmara::listRows(lists, first.saved)) EXPECT_FALSE(row.marked) << row.text;

    // The second PC/SC reader and the second terminal.
    const auto saved = Kolmara::saveSelection(m_config, false, lists, {5001, 1});
    const std::vector<SelectionEntry> expected{{ReaderKind::Pcsc, m_bed.readerName(1)},
                                               {ReaderKind::Ctapi, "SCM SPR532"}};
    EXPECT_EQ(saved, expected);

    // At the next start: the second radio button, and a refresh marks the same rows.
    const Kolmara::LoadedSelection loaded = Kolmara::loadSelection(m_config);
    EXPECT_FALSE(loaded.anyReader);
    EXPECT_EQ(loaded.saved, expected);
    std::vector<int32_t> marked;
    for (const auto& row : Kolmara::listRows(Kolmara::findReaders(m_config, m_scanner), loaded.saved)) {
        if (row.marked) marked.push_back(row.number);
    }
    EXPECT_EQ(marked, (std::vector<int32_t>{5001, 1}));

    // The module builds exactly these two readers, with the table's settings.
    std::vector<std::string> names{m_bed.readerName(1), "SCM SPR532"};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(moduleReaders(), names);
    ASSERT_EQ(g_ctapiEntries.size(), 1u);
    const CtapiReaderEntry& terminal = g_ctapiEntries[0];
    EXPECT_EQ(terminal.displayName, "SCM SPR532");
    EXPECT_EQ(terminal.library, CtapiTerminals::driver());
    EXPECT_EQ(terminal.port, 2);
    EXPECT_TRUE(terminal.isSecure);
    EXPECT_TRUE(terminal.useGui);
    EXPECT_FALSE(terminal.closeOnExit);
    EXPECT_EQ(terminal.userMessage, 0);  // written as an empty text, read as the default
    int pcscReaders = 0;
    for (int32_t i = 0; i < m_factory->NumberOfReaders(); ++i) {
        CPKCS11Reader* reader = m_factory->get(i);
        if (reader->getName() != m_bed.readerName(1)) continue;
        ++pcscReaders;
        EXPECT_TRUE(reader->isSecure());  // "IsSecure" is the module's "isSecure": names ignore case
    }
    EXPECT_EQ(pcscReaders, 1);

    // The keys beside the reader entries are the module's and stay as they were.
    const std::string text = m_hive.machineText();
    EXPECT_NE(text.find("Reader Settings\\Tesmar Virtual]\n\"VerifyFeature\"=dword:00000001\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("ReaderSetup]\n\"Step\"=\"2\"\n"), std::string::npos) << text;
}

TEST_F(LiveReaderSelection, AnyReaderLetsTheModuleTakeEveryPcscReader) {
    const Kolmara::ReaderLists lists = Kolmara::findReaders(m_config, m_scanner);
    Kolmara::saveSelection(m_config, false, lists, {0});
    EXPECT_EQ(moduleReaders(), std::vector<std::string>{"cyberJack Secoder"});

    Kolmara::saveSelection(m_config, true, lists, {0, 5000});
    EXPECT_TRUE(Kolmara::loadSelection(m_config).anyReader);
    g_ctapiEntries.clear();
    EXPECT_EQ(moduleReaders(), m_bed.readerNames());
    EXPECT_TRUE(g_ctapiEntries.empty());
}

TEST(PcscListing, NoServiceGivesNoReaders) {
    ::setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/tesmar-admin/pcscd.comm", 1);
    EXPECT_TRUE(Kolmara::listPcscReaders().empty());
    ::unsetenv("PCSCLITE_CSOCK_NAME");
}

}  // namespace
