// Trace calls through the process's writer. main() points the machine hive at a trace
// configuration before anything traces, since the writers are obtained once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/registry.h"
#include "support/logable.h"
#include "support/registry_paths.h"
#include "support/report.h"
#include "support/trace.h"
#include "temp_hives.h"

// Outside any namespace, so that its trace name is plain "class TraceProbe".
class TraceProbe : public CLogable {
public:
    // Forty-eight bytes, which LifecycleShowsTypeAddressAndSize expects to read back as "Size:
    // 0x30 Bytes".
    size_t getSize() const override { return 48; }
};

namespace {

// Set in main() to the hives it creates before RUN_ALL_TESTS, and dereferenced by every helper
// below, so these helpers work only while those hives live.
TempHives* g_hives = nullptr;

// Builds machine-hive text with the client key, then the trace key holding LogLevel and Filename.
// The level is the eight hex digits of a dword, so "00000080" sets level 128 and "00000003" sets
// level 3.
std::string traceBody(const char* level, const std::string& file) {
    return std::string(MACHINE_CLIENT) + "\n" + MACHINE_TRACE + "\"LogLevel\"=dword:" + level + "\n\"Filename\"=\"" +
           file + "\"\n";
}

// This is the Filename value handed to the trace configuration; the file actually read back is
// found in the same folder by the prefix "unit_".
std::string logPath() { return g_hives->folder() + "/unit.log"; }

// Everything written so far to the process's trace file.
std::string traceSoFar() {
    // Flushing first puts messages above level 0 on disk. Level-0 messages are written at once
    // without it, as LevelZeroIsMarkedAndFlushedAtOnce checks.
    constructReport()->flush();
    return readFile(findSingleFile(g_hives->folder(), "unit_"));
}

// Object traces print only the low 32 bits of an address, in lowercase hex without leading zeros:
// 0x00007ffd1234abcd gives "1234abcd". Eight digits and the terminator fit in the 16-byte buffer.
std::string low32(const void* p) {
    char text[16];
    snprintf(text, sizeof(text), "%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p) & 0xFFFFFFFFu));
    return text;
}

}  // namespace

TEST(Trace, ObjectTraceNamesTheClassMethodAndAddress) {
    TraceProbe probe;
    // A written message returns 0; the calls below with a null text or a null object return 1.
    EXPECT_EQ(logTrace(&probe, "run", "hello object\n", 4, 0), 0u);
    EXPECT_NE(traceSoFar().find("class TraceProbe::run() at 0x" + low32(&probe) + ": hello object\n"),
              std::string::npos);
    EXPECT_EQ(logTracef(&probe, "fmt", 4, 0, "n=%d\n", 42), 0u);
    EXPECT_NE(traceSoFar().find("class TraceProbe::fmt() at 0x" + low32(&probe) + ": n=42\n"), std::string::npos);
    EXPECT_EQ(logTrace(&probe, "run", nullptr, 4, 0), 1u);
    EXPECT_EQ(logText(nullptr, 4, 0), 1u);
    EXPECT_EQ(logLifecycle(nullptr, LIFE_CONSTRUCTED), 1u);
}

TEST(Trace, LevelZeroIsMarkedAndFlushedAtOnce) {
    logText("plain failure marker\n", 0, 0);
    // No flush of our own: a level-0 message must already be on disk.
    const std::string text = readFile(findSingleFile(g_hives->folder(), "unit_"));
    EXPECT_NE(text.find("***** plain failure marker\n"), std::string::npos);
}

TEST(Trace, TimedEnterAndLeaveIndentAndMeasure) {
    TraceProbe probe;
    // Enter and leave carry TRACE_TIMED. The trace then shows a "done at" line after the enter
    // line, indents lines logged in between by four extra spaces, and reports the elapsed
    // milliseconds on leave.
    logTrace(&probe, "outer", "enter\n", 4, TRACE_ENTER | TRACE_TIMED);
    logText("inside marker\n", 4, 0);
    logTrace(&probe, "outer", "leave\n", 4, TRACE_LEAVE | TRACE_TIMED);
    logText("after marker\n", 4, 0);
    const std::string text = traceSoFar();
    const auto enter = text.find("outer() at 0x" + low32(&probe) + ": enter\n");
    ASSERT_NE(enter, std::string::npos);
    const auto doneAt = text.find("    done at ", enter);
    ASSERT_NE(doneAt, std::string::npos);
    // The closing parenthesis ends the time stamp that main() switched on; the four spaces after
    // it mark a line logged between enter and leave.
    EXPECT_NE(text.find(")    inside marker\n", doneAt), std::string::npos);
    EXPECT_NE(text.find("milliseconds.\n", doneAt), std::string::npos);
    EXPECT_NE(text.find("    elapsed time: ", doneAt), std::string::npos);
    // After leave the indent is back to a single space.
    EXPECT_NE(text.find(") after marker\n", doneAt), std::string::npos);
}

TEST(Trace, LifecycleShowsTypeAddressAndSize) {
    auto probe = std::make_unique<TraceProbe>();
    logLifecycle(probe.get(), LIFE_CONSTRUCTED);
    logLifecycle(probe.get(), LIFE_DESTRUCTED);
    char address[32];
    // Lifecycle lines print the full address as 16 zero-padded uppercase hex digits, unlike the
    // low-32-bit lowercase form of object traces.
    snprintf(address, sizeof(address), "%016" PRIXPTR, reinterpret_cast<uintptr_t>(probe.get()));
    const std::string text = traceSoFar();
    const std::string head = std::string("class TraceProbe at 0x") + address + ":\n";
    const auto first = text.find(head);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(text.find("   Size: 0x30 Bytes constructed.\n", first), std::string::npos);
    // The destructed line is searched after the second occurrence of the header, which is found by
    // starting one past the first.
    EXPECT_NE(text.find("   destructed.\n", text.find(head, first + 1)), std::string::npos);
}

TEST(Trace, ConstructReportSharesOneWriterPerNameAndAppliesTheLastLevel) {
    CReport* first = constructReport();
    ASSERT_NE(first, nullptr);
    // Rewriting the hive to level 3 and asking again returns the same writer, now at the newer
    // level.
    g_hives->writeMachine(traceBody("00000003", logPath()));
    CReport* second = constructReport();
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->level(), 3);

    // Level 4 exceeds 3 and is dropped; level 0 is still written, with its "***** " mark.
    logText("level four hidden\n", 4, 0);
    logText("level zero shown\n", 0, 0);
    const std::string text = traceSoFar();
    EXPECT_EQ(text.find("level four hidden"), std::string::npos);
    EXPECT_NE(text.find("***** level zero shown\n"), std::string::npos);

    // Restores the level 128 that main() set, for the tests that follow.
    g_hives->writeMachine(traceBody("00000080", logPath()));
    EXPECT_EQ(constructReport()->level(), 128);
}

// Three settings give no writer: level 0, a hive without the trace key, and a file in a folder
// that does not exist.
TEST(Trace, ConstructReportGivesNoneWhenTracingIsOff) {
    g_hives->writeMachine(traceBody("00000000", logPath()));
    EXPECT_EQ(constructReport(), nullptr);
    g_hives->writeMachine(MACHINE_CLIENT);  // no Trace key
    EXPECT_EQ(constructReport(), nullptr);
    g_hives->writeMachine(traceBody("00000080", g_hives->folder() + "/no-such-folder/x.log"));
    EXPECT_EQ(constructReport(), nullptr);
    // Restores a working configuration so that later tests still trace.
    g_hives->writeMachine(traceBody("00000080", logPath()));
}

TEST(Trace, DefaultPathLiesBelowTheApplicationDataFolder) {
    // Without a Filename value, the writer picks its own file below the folder named by APPDATA.
    g_hives->writeMachine(std::string(MACHINE_CLIENT) + "\n" + MACHINE_TRACE + "\"LogLevel\"=dword:00000004\n");
    const std::string appData = g_hives->folder() + "/appdata";
    ASSERT_TRUE(std::filesystem::create_directory(appData));
    setenv("APPDATA", appData.c_str(), 1);
    CReport* report = constructReport();
    ASSERT_NE(report, nullptr);
    const std::string folder = appData + "/Kolmara GmbH/Tesmar Client/Trace";
    // rfind at position 0 is a starts-with test: the name must begin with the folder followed by
    // the file prefix.
    EXPECT_EQ(report->fileName().rfind(folder + "/tesmarp11_", 0), 0u) << report->fileName();
    EXPECT_FALSE(findSingleFile(folder, "tesmarp11_").empty());
    // Traces hold card numbers and APDUs: private folders and file.
    for (const std::string& made : {appData + "/Kolmara GmbH", appData + "/Kolmara GmbH/Tesmar Client", folder}) {
        // Each folder the writer created must be 0700 and the file 0600; only the permission bits
        // are compared.
        struct stat st {};
        ASSERT_EQ(stat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
    }
    struct stat st {};
    ASSERT_EQ(stat(report->fileName().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    g_hives->writeMachine(traceBody("00000080", logPath()));
}

// An exclusive flock on the hive's ".lock" file is held while a key is opened. The expected trace
// says the registry waited 1000 ms and then read the hive without the lock.
TEST(Trace, HiveReadWithoutItsHeldLockIsTraced) {
    const std::string lockPath = g_hives->machinePath() + ".lock";
    const int holder = open(lockPath.c_str(), O_RDONLY | O_CREAT, 0644);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    // The appended comment line changes the hive's content, so opening the key reads the hive
    // again rather than reusing the earlier read.
    g_hives->writeMachine(traceBody("00000080", logPath()) + "; changed, so it is read again\n");
    platform::HREGKEY key = nullptr;
    EXPECT_EQ(platform::regOpenKey(platform::regRoot(platform::RegHive::LocalMachine), TESMAR_TRACE_KEY,
                                   platform::RegAccess::Read, &key),
              platform::REG_STATUS_OK);
    if (key != nullptr) platform::regCloseKey(key);
    // Closing the descriptor releases the lock; the expected message is checked only after that.
    close(holder);
    EXPECT_NE(traceSoFar().find("***** registry: " + lockPath +
                                " stayed locked for 1000 ms; the hive is read without the lock.\n"),
              std::string::npos);
    unlink(lockPath.c_str());
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TempHives hives;
    g_hives = &hives;
    hives.writeMachine(traceBody("00000080", logPath()));
    // As the module does at load: a first line without time stamps, then stamps on.
    logText("trace tests\n", 4, 0);
    // Every test therefore sees time-stamped lines, which TimedEnterAndLeaveIndentAndMeasure
    // matches by their closing parenthesis.
    setTimestamps(true);
    return RUN_ALL_TESTS();
}
