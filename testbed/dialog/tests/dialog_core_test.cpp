// The presenter's parts that need no display: protocol lines, dialog units,
// control kinds, message box buttons and the input reader.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "control_kind.h"
#include "dialog_units.h"
#include "line_reader.h"
#include "message_box_kind.h"
#include "process_guard.h"
#include "protocol.h"

using namespace presenter;

// The CONTROL line yields eight fields after the verb; the quoted text comes back with its escaped
// quotes and newline turned into real characters, and field 2 is read as a hex number.
TEST(DialogProtocol, SplitsVerbNumbersAndQuotedTexts)
{
    auto m = parseLine(R"(CONTROL 1012 STATIC 0x50020001 25 25 113 20 "Bitte \"geben\" Sie\nIhre PIN ein:")");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->verb, "CONTROL");
    ASSERT_EQ(m->fields.size(), 8u);
    EXPECT_EQ(m->fields[1], "STATIC");
    EXPECT_EQ(numberAt(*m, 2), 0x50020001);
    EXPECT_EQ(m->fields[7], "Bitte \"geben\" Sie\nIhre PIN ein:");
}

// Non-ASCII bytes and double spaces survive inside quotes, and "" yields an empty field rather
// than no field, which keeps the count at seven.
TEST(DialogProtocol, KeepsUtf8SpacesAndEmptyTexts)
{
    auto m = parseLine("DIALOG 107 169 119 0x80C80080 \"PIN-Änderung  x\" \"\" 8\r");
    ASSERT_TRUE(m);
    ASSERT_EQ(m->fields.size(), 7u);
    EXPECT_EQ(m->fields[4], "PIN-Änderung  x");
    EXPECT_EQ(m->fields[5], "");
    EXPECT_EQ(numberAt(*m, 6), 8); // the carriage return of a CRLF line is not part of the number
}

// Refused are a blank line, a quote that never closes, and a quote escaped by a backslash so that
// the string never ends.
TEST(DialogProtocol, RefusesEmptyAndUnterminatedLines)
{
    EXPECT_FALSE(parseLine(""));
    EXPECT_FALSE(parseLine("   "));
    EXPECT_FALSE(parseLine("SETTEXT 1012 \"open"));
    EXPECT_FALSE(parseLine("SETTEXT 1012 \"ends in escape\\\""));
}

// Each sample, including empty text, backslashes, quotes, newline and tab, must come back
// unchanged after quote and parseLine; the last check fixes the exact escaped form.
TEST(DialogProtocol, QuoteIsTheInverseOfParsing)
{
    for (std::string text : {"", "1234", "a\\b", "say \"hi\"", "zwei\nZeilen\tund Tab", "Bestätigen der PIN:"}) {
        auto m = parseLine("TEXT 1010 " + quote(text));
        ASSERT_TRUE(m) << text;
        ASSERT_EQ(m->fields.size(), 2u) << text;
        EXPECT_EQ(m->fields[1], text);
    }
    EXPECT_EQ(quote("a\"b\\c\n"), R"("a\"b\\c\n")");
}

// parseNumber takes signed decimal and hex with 0x or 0X up to 0xFFFFFFFF; an empty text, a bare
// sign, a bare prefix, trailing letters, words and values beyond 32 bits give no value.
TEST(DialogProtocol, NumbersAndStyleWords)
{
    struct Case {
        const char* text;
        std::optional<long long> value;
    } cases[] = {
        {"0", 0}, {"-12", -12}, {"1280", 1280}, {"0x2020", 0x2020}, {"0XFFFFFFFF", 0xFFFFFFFFll},
        {"", std::nullopt}, {"-", std::nullopt}, {"0x", std::nullopt}, {"12a", std::nullopt},
        {"center", std::nullopt}, {"0x100000000", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseNumber(c.text), c.value) << c.text;
}

// Traced: 210 × 6 / 4 = 315 across and 90 × 13 / 8 = 146.25 down, so X counts quarters and Y
// eighths of the base units; halves round away from zero in both signs.
TEST(DialogUnits, ConvertLikeTheDialogManager)
{
    // 8 point MS Sans Serif at 96 dpi: base units 6 x 13.
    const BaseUnits classic{6, 13};
    EXPECT_EQ(duToPixelsX(210, classic), 315);
    EXPECT_EQ(duToPixelsY(90, classic), 146); // 146.25
    EXPECT_EQ(duToPixelsY(14, classic), 23);  // 22.75 rounds up
    EXPECT_EQ(duToPixelsX(1, classic), 2);    // 1.5 rounds away from zero
    EXPECT_EQ(duToPixelsX(-1, classic), -2);
    EXPECT_EQ(mulDiv(7, 1, 2), 4);
    // The average width is taken from the 52 letters and rounded half up.
    EXPECT_EQ(averageCharWidth(312), 6); // 12 / 2
    EXPECT_EQ(averageCharWidth(338), 7); // 13 -> 7
    EXPECT_EQ(averageCharWidth(337), 6); // 12 -> 6
}

// The class name is matched without regard to case and also in its numeric form, and an unhandled
// class gives Unknown.
TEST(ControlKinds, FromClassAndStyle)
{
    struct Case {
        const char* cls;
        uint32_t style;
        ControlKind kind;
    } cases[] = {
        {"BUTTON", 0x50010000, ControlKind::PushButton},
        {"button", 0x50010001, ControlKind::PushButton},
        {"BUTTON", 0x50000007, ControlKind::GroupBox},
        {"BUTTON", 0x50010003, ControlKind::CheckBox},
        {"0x0080", 0x50010002, ControlKind::CheckBox},
        {"EDIT", 0x50812020, ControlKind::Edit},
        {"0x0081", 0x50810000, ControlKind::Edit},
        {"STATIC", 0x50000000, ControlKind::Text},
        {"STATIC", 0x50001000, ControlKind::Text},
        {"STATIC", 0x50000003, ControlKind::Icon},
        {"STATIC", 0x5000000E, ControlKind::Icon},
        {"STATIC", 0x50000012, ControlKind::Frame},
        {"STATIC", 0x50000007, ControlKind::Frame},
        {"LISTBOX", 0x50000000, ControlKind::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classifyControl(c.cls, c.style).kind, c.kind) << c.cls << " " << std::hex << c.style;

    EXPECT_TRUE(classifyControl("BUTTON", 0x50010001).defaultButton);
    EXPECT_FALSE(classifyControl("BUTTON", 0x50010000).defaultButton);
    EXPECT_TRUE(classifyControl("BUTTON", 0x50010003).autoCheck);
    EXPECT_FALSE(classifyControl("BUTTON", 0x50010002).autoCheck);

    const ControlTraits pin = classifyControl("EDIT", 0x50812020);
    EXPECT_TRUE(pin.masked);
    EXPECT_TRUE(pin.digitsOnly);
    const ControlTraits number = classifyControl("EDIT", 0x50812000);
    EXPECT_FALSE(number.masked);
    EXPECT_TRUE(number.digitsOnly);
    EXPECT_FALSE(classifyControl("EDIT", 0x50810080).digitsOnly);

    EXPECT_EQ(classifyControl("STATIC", 0x50000001).align, TextAlign::Centre);
    EXPECT_EQ(classifyControl("STATIC", 0x50000002).align, TextAlign::Right);
    EXPECT_TRUE(classifyControl("STATIC", 0x50001000).sunken);
    EXPECT_TRUE(classifyControl("STATIC", 0x50800000).sunken);
    EXPECT_FALSE(classifyControl("STATIC", 0x5000000C).wordWrap);
    EXPECT_FALSE(classifyControl("STATIC", 0x50000080).mnemonics);
}

// For each flag value the test fixes button order, the Escape button, the default index and the
// icon; sets without a Cancel button expect escapeId 0.
TEST(MessageBoxes, ButtonsEscapeDefaultAndIcon)
{
    struct Case {
        uint32_t flags;
        std::vector<int> ids;
        int escapeId;
        size_t defaultIndex;
        MessageIcon icon;
    } cases[] = {
        {0x00, {IDOK}, IDOK, 0, MessageIcon::None},
        {0x11, {IDOK, IDCANCEL}, IDCANCEL, 0, MessageIcon::Error},
        {0x122, {IDABORT, IDRETRY, IDIGNORE}, 0, 1, MessageIcon::Question},
        {0x233, {IDYES, IDNO, IDCANCEL}, IDCANCEL, 2, MessageIcon::Warning},
        {0x144, {IDYES, IDNO}, 0, 1, MessageIcon::Information},
        {0x05, {IDRETRY, IDCANCEL}, IDCANCEL, 0, MessageIcon::None},
        {0x06, {IDCANCEL, IDTRYAGAIN, IDCONTINUE}, IDCANCEL, 0, MessageIcon::None},
        {0x300, {IDOK}, IDOK, 0, MessageIcon::None}, // a default beyond the buttons falls back to the first
    };
    for (const auto& c : cases) {
        const MessageBoxKind kind = messageBoxKind(c.flags);
        std::vector<int> ids;
        for (const auto& b : kind.buttons)
            ids.push_back(b.id);
        EXPECT_EQ(ids, c.ids) << std::hex << c.flags;
        EXPECT_EQ(kind.escapeId, c.escapeId) << std::hex << c.flags;
        EXPECT_EQ(kind.defaultIndex, c.defaultIndex) << std::hex << c.flags;
        EXPECT_EQ(kind.icon, c.icon) << std::hex << c.flags;
    }
    EXPECT_TRUE(messageBoxKind(0x1010).topmost);
    EXPECT_TRUE(messageBoxKind(0x40000).topmost);
    EXPECT_FALSE(messageBoxKind(0x10).topmost);
    // Button labels keep their '&' access key mark.
    EXPECT_EQ(messageBoxKind(4).buttons[0].label, "&Ja");
}

namespace {

// Shared between the reader's thread and the test: the mutex guards lines and ended, and the
// condition variable wakes waitEnded.
struct Collected {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    bool ended = false;

    // Gives false when five seconds pass without the end callback.
    bool waitEnded()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [this] { return ended; });
    }
};

} // namespace

// Checks that a line split over two writes is joined, that "\n\n" yields an empty line, and that a
// last line without newline is still delivered when the input ends.
TEST(LineReader, DeliversLinesAcrossWritesAndTheEnd)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Collected got;
    LineReader reader(
        fds[0],
        [&](std::string line) {
            std::lock_guard<std::mutex> lock(got.mutex);
            got.lines.push_back(std::move(line));
        },
        [&] {
            std::lock_guard<std::mutex> lock(got.mutex);
            got.ended = true;
            got.changed.notify_all();
        });
    reader.start();
    for (const char* part : {"HELLO 1\nSETT", "EXT 1012 \"a\"\n\n", "DESTROY"})
        ASSERT_GT(write(fds[1], part, strlen(part)), 0);
    // Closing the write end lets the reader see the end of input and call the end callback.
    close(fds[1]);
    ASSERT_TRUE(got.waitEnded());
    // stop comes after the end was seen, so all lines have been delivered by then.
    reader.stop();
    close(fds[0]);
    EXPECT_EQ(got.lines, (std::vector<std::string>{"HELLO 1", "SETTEXT 1012 \"a\"", "", "DESTROY"}));
}

TEST(LineReader, StopsWhileTheInputStaysOpen)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    bool ended = false;
    {
        // The reader is destroyed at the end of this block, before either pipe end is closed.
        LineReader reader(fds[0], [](std::string) {}, [&] { ended = true; });
        reader.start();
        const auto before = std::chrono::steady_clock::now();
        reader.stop(); // must not wait for input that never comes
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    }
    EXPECT_FALSE(ended); // stopping is not the end of the module's output
    close(fds[0]);
    close(fds[1]);
}

// Runs guardProcess in a child with `display` as DISPLAY and GDK_BACKEND preset to
// "wayland"; returns the child's findings as bits (see below), or -1 when it failed.
static int guardedChild(const char* display)
{
    // The child tests guardProcess in its own process, so the changed dump flag, core limit and
    // environment never reach the test runner.
    const pid_t child = fork();
    if (child == 0) {
        if (display)
            setenv("DISPLAY", display, 1);
        else
            unsetenv("DISPLAY");
        setenv("GDK_BACKEND", "wayland", 1);
        const bool guarded = guardProcess();
        rlimit core{};
        getrlimit(RLIMIT_CORE, &core);
        const char* backend = getenv("GDK_BACKEND");
        // Bit 1: guardProcess returned true; 2: the process is no longer dumpable; 4: both core
        // limits are 0; 8: GDK_BACKEND now reads "x11".
        int bits = (guarded ? 1 : 0) | (prctl(PR_GET_DUMPABLE) == 0 ? 2 : 0) |
                   (core.rlim_cur == 0 && core.rlim_max == 0 ? 4 : 0) |
                   (backend && std::strcmp(backend, "x11") == 0 ? 8 : 0);
        // _exit skips the test framework's exit handlers copied into the child.
        _exit(bits);
    }
    int status = 0;
    // A failed fork, a failed wait or an exit by signal all give -1, which matches no expected
    // value.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(ProcessGuard, UndumpableWithoutCoreAndX11WhereThereIsADisplay)
{
    // With a display set all four bits are expected; without one, or with an empty one,
    // GDK_BACKEND keeps its preset value.
    EXPECT_EQ(guardedChild(":5"), 1 | 2 | 4 | 8);
    EXPECT_EQ(guardedChild(nullptr), 1 | 2 | 4); // no display: the back end is left alone
    EXPECT_EQ(guardedChild(""), 1 | 2 | 4);
}
