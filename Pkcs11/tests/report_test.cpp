/*
 * Tests the trace file writer from the outside. They cover the stamped file name it derives from a
 * requested path, the indentation prefix and its bounds, level filtering, optional timestamps with
 * the thread id, the exception for a file that cannot be opened, and the suffix taken when the
 * stamped name already exists. File tests write through a CReport and flush it, then read back the
 * single file in a temporary folder whose name starts with "t_".
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "support/report.h"
#include "support/vex_exception.h"
#include "temp_hives.h"

namespace {
// Reads the fields as UTC through timegm, so the expected stamps do not depend on the machine's
// time zone; the month is taken 1-based and the year in full.
time_t utc(int y, int mo, int d, int h, int mi, int s) {
    tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return timegm(&t);
}
}  // namespace

// The stamp goes before the last dot of the whole path, even a dot in a folder name, and a path
// without any dot gets the stamp plus ".log".
TEST(CReport, FileNameGetsTheUtcStampBeforeTheLastDot) {
    const time_t when = utc(2024, 1, 31, 13, 45, 10);
    const struct {
        const char* requested;
        const char* generated;
    } cases[] = {
        {"C:\\logs\\tesmarp11.log", "C:\\logs\\tesmarp11_2024-01-31_13-45-10.log"},
        {"C:\\t\\trace", "C:\\t\\trace_2024-01-31_13-45-10.log"},
        {"/var/a.d/trace", "/var/a_2024-01-31_13-45-10.d/trace"},
        {"/tmp/x.tar.gz", "/tmp/x.tar_2024-01-31_13-45-10.gz"},
    };
    for (const auto& c : cases) EXPECT_EQ(CReport::generatedName(c.requested, when), c.generated);
}

class CReportFile : public ::testing::Test {
protected:
    TempHives dir;  // only for its folder
    std::string requested() const { return dir.folder() + "/t.log"; }
    // Expects exactly one file starting with "t_", the stamped form of t.log.
    std::string written() const { return readFile(findSingleFile(dir.folder(), "t_")); }
};

TEST_F(CReportFile, IndentationStopsBelowOneHundredAndNeverGoesBelowZero) {
    CReport report(requested());
    report.write(4, "first\n");
    // Each push adds 3; the 33rd reaches 99, and the 34th is not taken, so one pop then gives 96
    // rather than 99.
    for (int i = 0; i < 34; ++i) report.pushIndent(3);  // the 34th would give 102
    report.write(4, "deep\n");
    report.popIndent();
    report.write(4, "one back\n");
    // Fifty pops after ten-odd remaining levels show that popping stops at zero, so "base" has no
    // prefix.
    for (int i = 0; i < 50; ++i) report.popIndent();
    report.write(4, "base\n");
    report.flush();
    EXPECT_EQ(written(), "first\n" + std::string(99, ' ') + "deep\n" + std::string(96, ' ') + "one back\nbase\n");
}

TEST_F(CReportFile, PrefixOnlyBeforeTheFirstPieceOfALineAndLevelsFilter) {
    CReport report(requested());
    // After this, level 4 is dropped ("filtered" never appears) while level 3 passes.
    EXPECT_EQ(report.setLevel(3), 128);
    report.write(0, "");  // the first write after opening starts no line
    report.write(3, "x\n");
    report.pushIndent(3);
    // The prefix of three spaces comes before "a" only; "b" and "c" continue the same line.
    report.write(3, "a");
    report.write(3, "b");
    report.write(4, "filtered\n");
    report.write(3, "c\nd");
    report.write(3, "\n");
    // The hex value comes out upper case without a prefix, and the address as 16 zero-padded hex
    // digits.
    report.writeHex(3, 0xAB12);
    report.write(3, " ");
    report.writeAddress(3, reinterpret_cast<const void*>(0x1234));
    report.write(3, "\n");
    report.flush();
    // "c\nd" ends the line although "d" follows, so the next piece gets the prefix.
    EXPECT_EQ(written(), "x\n   abc\nd   \n   AB12 0000000000001234\n");
}

TEST_F(CReportFile, TimestampsCarryTheThreadId) {
    CReport report(requested());
    // This unstamped line end puts the stamped line at index 1. The year is at 1–4, '-' at 5, the
    // space at 11, ':' at 14 and '(' at 21.
    report.write(4, "\n");
    report.setTimestamps(true);
    report.write(4, "stamped\n");
    report.flush();
    const std::string text = written();
    // "\nYYYY-MM-DD HH:MM:SS (tid) stamped\n"
    ASSERT_GT(text.size(), 22u);
    EXPECT_EQ(text[5], '-');
    EXPECT_EQ(text[11], ' ');
    EXPECT_EQ(text[14], ':');
    EXPECT_EQ(text[21], '(');
    EXPECT_NE(text.find(") stamped\n"), std::string::npos);
}

TEST_F(CReportFile, UnopenableFileThrowsNoSuchObject) {
    const std::string requested = dir.folder() + "/missing-folder/t.log";
    try {
        CReport report(requested);
        FAIL();
    } catch (const Vex::CNoSuchObjectException& e) {
        EXPECT_EQ(e.location(), "CReport::CReport");
        // The reason names the stamped file (".../t_..."), not the requested t.log.
        EXPECT_EQ(e.reason().rfind("Datei: " + dir.folder() + "/missing-folder/t_", 0), 0u);
        EXPECT_NE(e.reason().find(" kann nicht geöffnet werden.\n"), std::string::npos);
    }
}

// Two processes that open their trace in the same second: the later one must not
// truncate the earlier one's file, and each file is readable by its owner only.
TEST_F(CReportFile, TakenNameGetsASuffixAndIsNeverTruncated) {
    // Both seconds are taken beforehand, so whichever second the constructor sees, its first
    // choice already exists.
    const time_t now = time(nullptr);
    std::vector<std::string> taken;
    for (time_t t : {now, now + 1}) {  // the constructor may run in the next second
        taken.push_back(CReport::generatedName(requested(), t));
        std::ofstream(taken.back()) << "earlier process\n";
    }
    // A zero umask makes the mode checked below the one the writer asks for, not one narrowed by
    // the process umask.
    const mode_t saved = umask(0);
    CReport report(requested());
    umask(saved);
    report.write(4, "later process\n");
    report.flush();

    for (const std::string& name : taken) EXPECT_EQ(readFile(name), "earlier process\n") << name;
    const std::string name = report.fileName();
    EXPECT_TRUE(name == CReport::collisionName(taken[0], 2) || name == CReport::collisionName(taken[1], 2)) << name;
    EXPECT_EQ(readFile(name), "later process\n");
    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(CReportNames, CollisionSuffixGoesBeforeTheExtension) {
    // Count 1 leaves the name as it is; from 2 on, "_n" goes before the last dot of the path.
    EXPECT_EQ(CReport::collisionName("/t/trace_2024-01-31_13-45-10.log", 1), "/t/trace_2024-01-31_13-45-10.log");
    EXPECT_EQ(CReport::collisionName("/t/trace_2024-01-31_13-45-10.log", 2), "/t/trace_2024-01-31_13-45-10_2.log");
    EXPECT_EQ(CReport::collisionName("/var/a_2024-01-31_13-45-10.d/trace", 3), "/var/a_2024-01-31_13-45-10_3.d/trace");
}
