// Reader factory against a scripted WinSCard (context scopes, listing failures, prefix
// entries, CT-API entries) and the reader settings lookup.
#include <gtest/gtest.h>

#include "reader/pkcs11_reader_pcsc.h"
#include "reader/reader_factory.h"
#include "reader/reader_settings.h"
#include "reader_fake_pcsc.h"
#include "support/konfigurator.h"
#include "temp_hives.h"

namespace {

// Builds the section header of the numbered Reader key by stringizing n, so READER_ENTRY(3) ends
// in "Reader3]". String-literal joining then appends the value lines written after it.
#define READER_ENTRY(n) "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\Reader" #n "]\n"
// The name must be a string literal, because it is joined to the header by literal concatenation
// and not by operator+.
#define SETTINGS(name) "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\Reader Settings\\" name "]\n"

// Each test writes its own machine hive. TearDown drops the ReaderSettings and konfigurator
// singletons, so the next test's factory rereads the registry instead of using cached values.
class ReaderFactoryUnit : public ::testing::Test {
protected:
    void TearDown() override {
        ReaderSettings::destroy();
        destroyKonfigurator();
    }
    // The cached settings and konfigurator are dropped after writing so the new body takes effect.
    // g_fake is reset so scopes, releases and queues start empty. The reader list holds B before A
    // to show that the factory sorts. The explicit length 27 (10 + 10 + 6 + 1) is needed because
    // the literal has embedded NULs, which the const char* constructor would stop at.
    void machine(const std::string& body) {
        m_hives.writeMachine(MACHINE_CLIENT + body);
        ReaderSettings::destroy();
        destroyKonfigurator();
        g_fake = FakeScard{};
        g_fake.readerList = std::string("OMNIKEY B\0OMNIKEY A\0Other\0\0", 27);
    }
    TempHives m_hives;
};

// "OMNIKEY*" matches two of the three listed names. They come back sorted, A before B, and an
// index outside 0..1 gives nullptr.
TEST_F(ReaderFactoryUnit, PrefixEntryTakesEveryMatchingReaderInNameOrder) {
    machine(READER_ENTRY(0) "\"Reader\"=\"PCSC Reader\"\n\"ReaderName\"=\"OMNIKEY*\"\n\"isSecure\"=\"yes\"\n");
    {
        CPKCS11ReaderFactory factory(nullptr, &FAKE_PCSC);
        ASSERT_EQ(factory.NumberOfReaders(), 2);
        EXPECT_EQ(factory.names(), (std::vector<std::string>{"OMNIKEY A", "OMNIKEY B"}));
        EXPECT_EQ(factory.get(0)->getName(), "OMNIKEY A");
        EXPECT_EQ(factory.get(2), nullptr);
        EXPECT_EQ(factory.get(-1), nullptr);
        EXPECT_TRUE(factory.get(1)->isSecure());
        EXPECT_EQ(factory.NumberOfBusyReaders(), 0);
        // The first establish succeeds by default, so only the system scope is tried.
        EXPECT_EQ(g_fake.establishScopes, (std::vector<DWORD>{SCARD_SCOPE_SYSTEM}));
        // The context stays open while the factory lives. It is released once, when the factory
        // leaves the inner block.
        EXPECT_EQ(g_fake.releases, 0);
    }
    // The context of the entry goes with the factory.
    EXPECT_EQ(g_fake.releases, 1);
}

// Each row queues establish results in call order, sets the listing result, and gives the readers,
// scopes and releases expected. A refused system scope leads to a user-scope attempt. A context
// that lists nothing or fails is released at once. When no context is obtained, nothing is
// released.
TEST_F(ReaderFactoryUnit, ContextAndListingFailuresYieldNoReader) {
    const std::string entry = READER_ENTRY(0) "\"Reader\"=\"PCSC Reader\"\n\"ReaderName\"=\"Other\"\n";
    const struct {
        const char* name;
        std::vector<LONG> establish;
        LONG list;
        int readers;
        std::vector<DWORD> scopes;
        int releases;
    } cases[] = {
        {"system scope refused, user scope works", {SCARD_E_NO_SERVICE, SCARD_S_SUCCESS}, SCARD_S_SUCCESS, 1,
         {SCARD_SCOPE_SYSTEM, SCARD_SCOPE_USER}, 0},
        {"no context at all", {SCARD_E_NO_SERVICE, SCARD_E_NO_SERVICE}, SCARD_S_SUCCESS, 0,
         {SCARD_SCOPE_SYSTEM, SCARD_SCOPE_USER}, 0},
        {"no readers", {}, SCARD_E_NO_READERS_AVAILABLE, 0, {SCARD_SCOPE_SYSTEM}, 1},
        {"listing fails", {}, SCARD_E_NO_SERVICE, 0, {SCARD_SCOPE_SYSTEM}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine(entry);
        // An empty vector leaves the queue empty, so every establish falls back to success.
        g_fake.establishResults.assign(c.establish.begin(), c.establish.end());
        g_fake.listResult = c.list;
        CPKCS11ReaderFactory factory(nullptr, &FAKE_PCSC);
        EXPECT_EQ(factory.NumberOfReaders(), c.readers);
        EXPECT_EQ(g_fake.establishScopes, c.scopes);
        EXPECT_EQ(g_fake.releases, c.releases);
    }
}

// Only entry 4 has every value its kind needs, so it is the only reader built. One establish in
// total shows that the skipped entries opened no context.
TEST_F(ReaderFactoryUnit, EntriesWithMissingValuesAreSkipped) {
    machine(READER_ENTRY(0) "\"ReaderName\"=\"Other\"\n"                            // no Reader
            READER_ENTRY(1) "\"Reader\"=\"PCSC Reader\"\n"                          // no ReaderName
            READER_ENTRY(2) "\"Reader\"=\"Kartenleser\"\n\"CTAPI\"=\"libct.so\"\n"  // no CTPort
            READER_ENTRY(3) "\"Reader\"=\"Kartenleser\"\n\"CTPort\"=dword:00000001\n"  // no CTAPI
            READER_ENTRY(4) "\"Reader\"=\"PCSC Reader\"\n\"ReaderName\"=\"Other\"\n");
    CPKCS11ReaderFactory factory(nullptr, &FAKE_PCSC);
    EXPECT_EQ(factory.names(), std::vector<std::string>{"Other"});
    EXPECT_EQ(g_fake.establishScopes.size(), 1u);
}

// The builder lambda below captures nothing, so it hands the entry it saw to the assertions
// through this global.
CtapiReaderEntry g_seenEntry;

// Without an installed builder, the CT-API entry yields no reader. With the builder, its display
// name becomes the reader's name. The test expects userMessage to stay 0 although the hive holds
// 7.
TEST_F(ReaderFactoryUnit, CtapiEntriesGoToTheInstalledBuilder) {
    machine(READER_ENTRY(0) "\"Reader\"=\"Kartenleser\"\n\"CTPort\"=dword:00000002\n\"CTAPI\"=\"libct.so\"\n"
            "\"Vendor\"=\"Hersteller\"\n\"CloseOnExit\"=\"no\"\n\"UserMessage\"=dword:00000007\n");
    {
        CPKCS11ReaderFactory factory(nullptr, &FAKE_PCSC);
        EXPECT_EQ(factory.NumberOfReaders(), 0);
    }
    // The previous builder is kept and put back at the end, so later tests see the default one.
    const CtapiReaderBuilder before = setCtapiReaderBuilder([](const CtapiReaderEntry& entry, CtapiLibraries&) {
        g_seenEntry = entry;
        PcscReaderConfig stand_in;
        stand_in.name = entry.displayName;
        return std::unique_ptr<CPKCS11Reader>(std::make_unique<CPKCS11Reader_PCSC>(stand_in, &FAKE_PCSC));
    });
    {
        CPKCS11ReaderFactory factory(nullptr, &FAKE_PCSC);
        EXPECT_EQ(factory.names(), std::vector<std::string>{"Kartenleser"});
    }
    setCtapiReaderBuilder(before);
    EXPECT_EQ(g_seenEntry.library, "libct.so");
    EXPECT_EQ(g_seenEntry.port, 2);
    EXPECT_EQ(g_seenEntry.vendor, "Hersteller");
    EXPECT_FALSE(g_seenEntry.closeOnExit);
    EXPECT_EQ(g_seenEntry.userMessage, 0);
    // Neither factory establishes a PC/SC context for a CT-API-only configuration.
    EXPECT_EQ(g_fake.establishScopes.size(), 0u);
}

// Settings subkeys are tried in name order, and the first one that is a prefix of the reader name
// wins. "REINER" sorts before both longer keys, so cyberJack gets modifyFeature 1 and the default
// verifyFeature -1, not the 2 from "REINER SCT".
TEST_F(ReaderFactoryUnit, ReaderSettingsApplyByNamePrefixFirstInNameOrder) {
    machine(SETTINGS("REINER SCT") "\"VerifyFeature\"=dword:00000002\n\"VerifyForceSoftwarePin\"=dword:00000001\n"
            SETTINGS("REINER SCT cyberJack") "\"VerifyFeature\"=dword:00000001\n"
            SETTINGS("REINER") "\"ModifyFeature\"=dword:00000001\n");
    const ReaderSettings& settings = ReaderSettings::instance();
    // "REINER" sorts first and is a prefix of both names.
    const ReaderData cyberJack = settings.GetReaderData("REINER SCT cyberJack RFID 00 00");
    EXPECT_EQ(cyberJack.modifyFeature, 1);
    EXPECT_EQ(cyberJack.verifyFeature, -1);
    const ReaderData other = settings.GetReaderData("SCM Microsystems 00 00");
    EXPECT_EQ(other.verifyFeature, -1);
    // Unset values keep their defaults: -1 for the features, 255 for the number messages, false
    // for disableReaderFeatures.
    EXPECT_EQ(other.verifyNumberMessage, 255);
    EXPECT_FALSE(other.disableReaderFeatures);
    // Case matters, and the subkey may not be longer than the name.
    EXPECT_EQ(settings.GetReaderData("reiner sct").modifyFeature, -1);
    EXPECT_EQ(settings.GetReaderData("REINE").modifyFeature, -1);

    // With only "REINER SCT" present, its values apply. The test expects the value
    // "ModifybNumberMessage" to fill modifyNumberMessage, while verifyNumberMessage keeps 255.
    machine(SETTINGS("REINER SCT") "\"VerifyFeature\"=dword:00000002\n\"VerifyForceSoftwarePin\"=dword:00000001\n"
            "\"ModifybNumberMessage\"=dword:00000003\n");
    const ReaderData reiner = ReaderSettings::instance().GetReaderData("REINER SCT cyberJack");
    EXPECT_EQ(reiner.verifyFeature, 2);
    EXPECT_TRUE(reiner.verifyForceSoftwarePin);
    EXPECT_EQ(reiner.modifyNumberMessage, 3);
    EXPECT_EQ(reiner.verifyNumberMessage, 255);
}

}  // namespace
