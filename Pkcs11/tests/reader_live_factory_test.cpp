// Reader factory against a real pcscd with virtual readers: the machine configuration's
// entries pick the terminals by exact name, prefix, position or as dummies.
#include <gtest/gtest.h>

#include <memory>

#include "live_testbed.h"
#include "reader/pkcs11_reader.h"
#include "reader/reader_factory.h"
#include "reader/reader_settings.h"
#include "support/konfigurator.h"
#include "temp_hives.h"

namespace {

// A negative shareMode leaves the ShareMode value out. Otherwise it is written as eight hex
// digits, so 7 becomes "dword:00000007".
std::string entry(int n, const std::string& readerName, int shareMode = -1) {
    std::string text = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\Reader" + std::to_string(n) +
                       "]\n\"Reader\"=\"PCSC Reader\"\n\"ReaderName\"=\"" + readerName + "\"\n";
    if (shareMode >= 0) {
        char value[16];
        std::snprintf(value, sizeof(value), "%08x", shareMode);
        text += "\"ShareMode\"=dword:" + std::string(value) + "\n";
    }
    return text;
}

// The fixture runs on three virtual terminals. build() replaces the hive and drops the
// konfigurator before constructing a factory whose only argument is nullptr.
class LiveReaderFactory : public ::testing::Test {
protected:
    LiveReaderFactory() : m_bed(3) {}
    void TearDown() override {
        // The factory is destroyed first, while the settings and konfigurator it was built from
        // still exist.
        m_factory.reset();
        ReaderSettings::destroy();
        destroyKonfigurator();
    }
    CPKCS11ReaderFactory& build(const std::string& machine) {
        m_hives.writeMachine(MACHINE_CLIENT + machine);
        destroyKonfigurator();
        m_factory = std::make_unique<CPKCS11ReaderFactory>(nullptr);
        return *m_factory;
    }
    std::string terminal(int i) const { return m_bed.readerName(i); }

    LiveTestbed m_bed;
    TempHives m_hives;
    std::unique_ptr<CPKCS11ReaderFactory> m_factory;
};

// The prefix takes all three terminals. Entry 1 names terminal 1 again, and the count of 3 shows
// it added no reader.
TEST_F(LiveReaderFactory, PrefixEntryTakesEveryMatchingTerminalInNameOrder) {
    CPKCS11ReaderFactory& factory = build(entry(0, "Tesmar Virtual Reader*") + entry(1, terminal(1)));
    ASSERT_EQ(factory.NumberOfReaders(), 3);
    // The exact entry for a terminal the prefix took already adds nothing.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(factory.get(i)->getName(), terminal(i));
    // The test expects this manufacturer for a PC/SC terminal taken by a prefix.
    EXPECT_EQ(factory.get(0)->getManufacturer(), "Unbekannt");
}

TEST_F(LiveReaderFactory, ExactDynamicAndDummyEntries) {
    CPKCS11ReaderFactory& factory = build(entry(0, terminal(1), 7) +        // ShareMode 7 is used as 2
                                          entry(1, "Nicht angeschlossen 00 00") +
                                          entry(2, "dynamic1") +           // entry 2: third terminal
                                          entry(3, terminal(1), 1) +        // duplicate: entry 0 stays
                                          entry(4, terminal(0), 1) +
                                          entry(5, "dynamic9"));           // entry 5: no sixth terminal
    const std::vector<std::string> expected{"Nicht angeschlossen 00 00", terminal(0), terminal(1), "dynamic1",
                                            "dynamic9"};
    ASSERT_EQ(factory.names(), expected);
    // An empty name means getName() must equal the key in expected. "dynamic1" is listed under its
    // key but reports terminal(2)'s name. Entry 0's ShareMode 7 comes out shared, entry 4's
    // ShareMode 1 comes out exclusive, and entry 3's exclusive mode is lost as a duplicate.
    const struct {
        int index;
        std::string name;  // empty: the key
        DWORD shareMode;
    } readers[] = {
        {0, "", SCARD_SHARE_SHARED},
        {1, "", SCARD_SHARE_EXCLUSIVE},
        {2, "", SCARD_SHARE_SHARED},
        {3, terminal(2), SCARD_SHARE_SHARED},
        {4, "", SCARD_SHARE_SHARED},
    };
    for (const auto& r : readers) {
        SCOPED_TRACE(expected[static_cast<size_t>(r.index)]);
        CPKCS11Reader* reader = factory.get(r.index);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->getName(), r.name.empty() ? expected[static_cast<size_t>(r.index)] : r.name);
        EXPECT_EQ(reader->shareMode(), r.shareMode);
    }
    // A dummy reader exists but finds no terminal; the dynamic one reaches its terminal.
    EXPECT_EQ(factory.get(0)->getStatus(1), static_cast<int32_t>(SCARD_E_UNKNOWN_READER));
    EXPECT_EQ(factory.get(3)->getStatus(1), 0);
}

// MaxReaderCount 2 stops reading after Reader0 and Reader1, so terminal 2's entry is never seen.
TEST_F(LiveReaderFactory, MaxReaderCountLimitsTheEntriesRead) {
    CPKCS11ReaderFactory& factory =
        build("\"MaxReaderCount\"=dword:00000002\n" + entry(0, terminal(0)) + entry(1, terminal(1)) +
              entry(2, terminal(2)));
    EXPECT_EQ(factory.names(), (std::vector<std::string>{terminal(0), terminal(1)}));
}

}  // namespace
