// The registry over real hive files in a temporary folder, with the hive environment
// variables pointed at them.
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::string_literals;
using namespace std::string_view_literals;

namespace {

// Every hive file must start with this line; the malformed-file cases test other headers and a
// missing one.
constexpr const char* kHeader = "Windows Registry Editor Version 5.00\n";
// A key path with spaces, so spaces in section headers and key paths get exercised.
const std::string kTesmarKey = "SOFTWARE\\Kolmara GmbH\\Tesmar Client";

// With the sv literal suffix, embedded zero bytes are kept; a plain C string would be cut off at
// the first zero.
std::vector<uint8_t> bytesOf(std::string_view s) {
    return {s.begin(), s.end()};
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& text) {
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the next line reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

HREGKEY machine() {
    return regRoot(RegHive::LocalMachine);
}

// The data of a value, or nullopt with the status in `status`.
std::optional<std::vector<uint8_t>> query(HREGKEY key, const std::string& name, uint32_t* type = nullptr) {
    // The Windows two-call pattern: the first call passes no buffer and gets the size and the
    // type, and the second fills a buffer of exactly that size. The type is asked only in the
    // first call, so *type keeps what the sizing call reported.
    uint32_t size = 0;
    if (regQueryValue(key, name, type, nullptr, &size) != REG_STATUS_OK)
        return std::nullopt;
    std::vector<uint8_t> data(size);
    if (regQueryValue(key, name, nullptr, data.data(), &size) != REG_STATUS_OK)
        return std::nullopt;
    return data;
}

std::vector<std::string> subkeys(HREGKEY key) {
    std::vector<std::string> names;
    std::string name;
    // The index always equals the number of names found so far, so the loop walks 0, 1, 2, … until
    // the call returns anything but OK, normally NO_MORE_ITEMS.
    while (regEnumKey(key, static_cast<uint32_t>(names.size()), &name) == REG_STATUS_OK)
        names.push_back(name);
    return names;
}

std::vector<std::string> valueNames(HREGKEY key) {
    std::vector<std::string> names;
    std::string name;
    while (regEnumValue(key, static_cast<uint32_t>(names.size()), &name) == REG_STATUS_OK)
        names.push_back(name);
    return names;
}

// "\\k0000...\\k0001..." with `depth` names of `width` characters each.
std::string deepPath(size_t depth, size_t width) {
    std::string path;
    for (size_t i = 0; i < depth; ++i) {
        std::string name = "k" + std::to_string(i);
        // Names shorter than width are padded with 'x', and longer ones are cut to width, keeping
        // at least one character. So depth 2 with width 3 gives "\\k0x\\k1x", while width 1 turns
        // every name into "k": "\\k\\k".
        name.resize(std::max(width, name.size()), 'x');
        path += "\\" + name.substr(0, std::max<size_t>(width, 1));
    }
    return path;
}

std::string writerValueName(int process, int thread, int index) {
    char name[32];
    // The name is unique per process, thread and index, for example p1t0_42, so the final check
    // can find each write.
    std::snprintf(name, sizeof name, "p%dt%d_%d", process, thread, index);
    return name;
}

// Each test gets its own temporary folder, with both hive variables pointing inside it. No hive
// file or folder exists yet, so both hives start missing.
class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char folder[] = "/tmp/registry_test.XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        dir_ = folder;
        // Only the path is set; dir_/etc is not created here, so a test sees a missing machine
        // hive until it writes one.
        useMachineHive(dir_ + "/etc/machine.reg");
        user_ = dir_ + "/home/user.reg";
        ::setenv("TESMAR_USER_HIVE", user_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TESMAR_MACHINE_HIVE");
        ::unsetenv("TESMAR_USER_HIVE");
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::filesystem::remove_all(dir_, ignored);
    }

    void useMachineHive(const std::string& path) {
        // machine_ follows every switch, so readFile(machine_) and reloadFromCopy always use the
        // hive currently in the environment.
        machine_ = path;
        ::setenv("TESMAR_MACHINE_HIVE", path.c_str(), 1);
    }

    // Points the machine hive at a copy of its file, so the next call parses it afresh.
    void reloadFromCopy() {
        std::string copy = machine_ + ".copy";
        std::filesystem::copy_file(machine_, copy, std::filesystem::copy_options::overwrite_existing);
        // Later writes go to the copy as well, since machine_ now names it.
        useMachineHive(copy);
    }

    HREGKEY create(const std::string& path, RegAccess access = RegAccess::All) {
        HREGKEY key = nullptr;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that
        // return void. On failure key stays nullptr and the test goes on.
        EXPECT_EQ(regCreateKey(machine(), path, access, &key), REG_STATUS_OK) << path;
        return key;
    }

    // dir_ is the test's temporary root; machine_ and user_ are the hive paths currently in the
    // environment.
    std::string dir_, machine_, user_;
};

TEST_F(RegistryTest, AllTypesSurviveTheHiveFile) {
    std::vector<uint8_t> blob(300);
    // The bytes run 0, 7, 14, … and wrap past 255, so the blob covers many byte values and is long
    // enough to need several wrapped hex lines.
    for (size_t i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<uint8_t>(i * 7);
    // The cases cover quotes, backslashes, a tab and ';' in string data, strings with no
    // terminator or an inner zero, a DWORD of the wrong size, an empty binary, an unknown type
    // number, the unnamed default value (empty name), and values literally named "@" or containing
    // quotes and '='.
    struct Case {
        std::string name;
        uint32_t type;
        std::vector<uint8_t> data;
    } cases[] = {
        {"Text", REG_TYPE_SZ, bytesOf("Kolmara \"quoted\" back\\slash \xc3\xa4\t;not a comment\0"sv)},
        {"", REG_TYPE_SZ, bytesOf("default\0"sv)},
        {"Empty", REG_TYPE_SZ, {0}},
        {"Two lines", REG_TYPE_SZ, bytesOf("one\r\ntwo\0"sv)},
        {"Unterminated", REG_TYPE_SZ, bytesOf("abc")},
        {"Inner zero", REG_TYPE_SZ, bytesOf("a\0b\0"sv)},
        {"Count", REG_TYPE_DWORD, {0x2a, 0, 0, 0}},
        {"Short dword", REG_TYPE_DWORD, {1, 2}},
        {"Big", REG_TYPE_QWORD, {1, 2, 3, 4, 5, 6, 7, 0x80}},
        {"Path", REG_TYPE_EXPAND_SZ, bytesOf("%HOME%\\x\0"sv)},
        {"List", REG_TYPE_MULTI_SZ, bytesOf("a\0bc\0\0"sv)},
        {"Blob", REG_TYPE_BINARY, blob},
        {"Nothing", REG_TYPE_BINARY, {}},
        {"None", REG_TYPE_NONE, {1}},
        {"@", 0x12345, {9}},
        {"Name \"with\" \\ = [", REG_TYPE_SZ, bytesOf("x\0"sv)},
    };
    HREGKEY key = create(kTesmarKey);
    for (const Case& c : cases) {
        ASSERT_EQ(regSetValue(key, c.name, c.type, c.data.data(), static_cast<uint32_t>(c.data.size())),
                  REG_STATUS_OK)
            << c.name;
    }
    regCloseKey(key);
    // A snapshot of the file as first written, compared byte for byte after the rewrite below.
    std::string written = readFile(machine_);

    reloadFromCopy();
    // An empty problem string means the copy parsed without error.
    ASSERT_EQ(regHiveProblem(RegHive::LocalMachine), "");
    ASSERT_EQ(regOpenKey(machine(), kTesmarKey, RegAccess::All, &key), REG_STATUS_OK);
    std::vector<std::string> names;
    for (const Case& c : cases) {
        uint32_t type = 0;
        // Each value must come back with identical bytes and type, including the two-byte DWORD
        // and the unknown type 0x12345.
        EXPECT_EQ(query(key, c.name, &type), c.data) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        names.push_back(c.name);
    }
    // Values enumerate in the order they were set, so names holds the expected order.
    EXPECT_EQ(valueNames(key), names);

    // The file reads as the export format and every line fits 80 columns.
    for (const char* line :
         {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client]\n",
          "\"Text\"=\"Kolmara \\\"quoted\\\" back\\\\slash \xc3\xa4\t;not a comment\"\n", "@=\"default\"\n",
          "\"Count\"=dword:0000002a\n", "\"Big\"=hex(b):01,02,03,04,05,06,07,80\n",
          "\"Unterminated\"=hex(1):61,62,63\n", "\"Nothing\"=hex:\n", "\"@\"=hex(12345):09\n"}) {
        // Exact export spellings: a zero-terminated string becomes quoted text, the unterminated
        // one falls back to hex(1), the empty name is written as @ while a value named "@" is
        // quoted, QWORD is hex(b), DWORD uses eight hex digits, and an empty binary is bare hex:.
        EXPECT_NE(written.find(line), std::string::npos) << line;
    }
    std::istringstream lines(written);
    // getline drops the newline, so the limit counts visible characters only; the 300-byte blob
    // has to be wrapped with continuation lines to pass.
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 80u) << line;

    // Writing the parsed tree again gives the same bytes.
    ASSERT_EQ(regSetDword(key, "Scratch", 1), REG_STATUS_OK);
    ASSERT_EQ(regDeleteValue(key, "Scratch"), REG_STATUS_OK);
    // machine_ now names the copy, which both writes replaced; it must equal the file the first
    // process wrote.
    EXPECT_EQ(readFile(machine_), written);
    regCloseKey(key);
}

TEST_F(RegistryTest, ReadsAHandWrittenFile) {
    std::filesystem::create_directories(dir_ + "/etc");
    // The file has three bytes before the header, CRLF line ends, a comment line, an indented
    // header with trailing spaces, one key under three spellings, spaces around '=', escaped
    // backslashes and quotes, and a hex list continued with a backslash.
    writeFile(machine_,
              "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
              "\r\n"
              "; written by hand\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\Trace]\r\n"
              "\"Level\"=dword:0000001F\r\n"
              "\r\n"
              "  [hkey_local_machine\\software\\KOLMARA GMBH\\Tesmar Client]  \r\n"
              "@=\"main\"\r\n"
              "\"Path\" = \"C:\\\\x \\\"y\\\"\"\r\n"
              "\"List\"=hex(7):61,00,62,\\\r\n"
              "  00,00\r\n"
              "\"Wide\"=hex(b):01,02,03,04,05,06,07,08\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Kolmara GmbH\\Tesmar Client\\Trace]\r\n"
              "\"level\"=dword:00000002\r\n");
    // Every oddity above is accepted without a reported problem.
    EXPECT_EQ(regHiveProblem(RegHive::LocalMachine), "");

    EXPECT_EQ(subkeys(machine()), std::vector<std::string>{"SOFTWARE"});  // the first spelling wins
    HREGKEY key = nullptr;
    // Paths match case-insensitively.
    ASSERT_EQ(regOpenKey(machine(), "software\\kolmara gmbh\\TESMAR CLIENT", RegAccess::Read, &key),
              REG_STATUS_OK);
    EXPECT_EQ(subkeys(key), std::vector<std::string>{"Trace"});
    // Values keep file order. Level belongs to Trace, so it does not appear here.
    EXPECT_EQ(valueNames(key), (std::vector<std::string>{"", "Path", "List", "Wide"}));
    std::string text;
    EXPECT_EQ(regGetString(key, "", &text), REG_STATUS_OK);
    EXPECT_EQ(text, "main");
    // Value names match case-insensitively too, and the escapes decode to a single backslash and
    // plain quotes.
    EXPECT_EQ(regGetString(key, "PATH", &text), REG_STATUS_OK);
    EXPECT_EQ(text, "C:\\x \"y\"");
    uint32_t type = 0;
    // The continued hex(7) list joins into five bytes typed as multi-string; hex(b) is read as
    // QWORD.
    EXPECT_EQ(query(key, "list", &type), bytesOf("a\0b\0\0"sv));
    EXPECT_EQ(type, REG_TYPE_MULTI_SZ);
    EXPECT_EQ(query(key, "Wide", &type), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(type, REG_TYPE_QWORD);

    HREGKEY trace = nullptr;
    ASSERT_EQ(regOpenKey(key, "TRACE", RegAccess::Read, &trace), REG_STATUS_OK);
    uint32_t level = 0;
    EXPECT_EQ(regGetDword(trace, "LEVEL", &level), REG_STATUS_OK);
    EXPECT_EQ(level, 2u);  // a later section adds to the same key; the later value wins
    // The later "level" replaced the data, but the name keeps its first spelling, Level.
    EXPECT_EQ(valueNames(trace), std::vector<std::string>{"Level"});
    regCloseKey(trace);
    regCloseKey(key);
}

TEST_F(RegistryTest, KeysAndValuesKeepTheCaseOfTheirCreation) {
    bool created = false;
    HREGKEY key = nullptr;
    // The key is created with the spelling Software\\Kolmara.
    ASSERT_EQ(regCreateKey(machine(), "Software\\Kolmara", RegAccess::All, &key, &created), REG_STATUS_OK);
    EXPECT_TRUE(created);
    regCloseKey(key);
    // The differently cased parent path reuses the existing keys; only Sub is new, and created
    // still reports true.
    ASSERT_EQ(regCreateKey(machine(), "SOFTWARE\\KOLMARA\\Sub", RegAccess::All, &key, &created),
              REG_STATUS_OK);
    EXPECT_TRUE(created);
    regCloseKey(key);
    // Opening an existing key through regCreateKey reports created as false.
    ASSERT_EQ(regCreateKey(machine(), "software\\kolmara", RegAccess::All, &key, &created), REG_STATUS_OK);
    EXPECT_FALSE(created);

    ASSERT_EQ(regSetDword(key, "Name", 1), REG_STATUS_OK);
    // The same name in another case replaces the value instead of adding a second one; the first
    // spelling stays.
    ASSERT_EQ(regSetDword(key, "NAME", 2), REG_STATUS_OK);
    uint32_t value = 0;
    EXPECT_EQ(regGetDword(key, "name", &value), REG_STATUS_OK);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(valueNames(key), std::vector<std::string>{"Name"});
    EXPECT_EQ(subkeys(key), std::vector<std::string>{"Sub"});
    EXPECT_EQ(subkeys(machine()), std::vector<std::string>{"Software"});
    // The file keeps the spellings used at creation, not those of later calls.
    EXPECT_NE(readFile(machine_).find("[HKEY_LOCAL_MACHINE\\Software\\Kolmara\\Sub]\n"), std::string::npos);
    regCloseKey(key);
}

TEST_F(RegistryTest, QueryValueFollowsTheWindowsRules) {
    HREGKEY key = create("Query");
    ASSERT_EQ(regSetString(key, "Name", "abc"), REG_STATUS_OK);
    ASSERT_EQ(regSetString(key, "", "default"), REG_STATUS_OK);
    ASSERT_EQ(regSetDword(key, "Number", 7), REG_STATUS_OK);

    uint32_t type = 0, size = 0;
    EXPECT_EQ(regQueryValue(key, "Name", &type, nullptr, &size), REG_STATUS_OK);  // size only
    EXPECT_EQ(type, REG_TYPE_SZ);
    EXPECT_EQ(size, 4u);  // the terminating zero counts

    uint8_t buf[8] = {};
    // A 2-byte buffer is too small for the 4 bytes, so the call gives MORE_DATA, sets size to the
    // needed 4 and still fills in the type.
    size = 2;
    type = 0;
    EXPECT_EQ(regQueryValue(key, "Name", &type, buf, &size), REG_STATUS_MORE_DATA);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(type, REG_TYPE_SZ);
    size = sizeof buf;
    // A larger buffer gets OK, and size shrinks to the bytes actually written.
    EXPECT_EQ(regQueryValue(key, "Name", nullptr, buf, &size), REG_STATUS_OK);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "abc\0"s);
    // A buffer without a size pointer is refused outright.
    EXPECT_EQ(regQueryValue(key, "Name", nullptr, buf, nullptr), REG_STATUS_INVALID_PARAMETER);
    // Sizing a missing value reports FILE_NOT_FOUND.
    EXPECT_EQ(regQueryValue(key, "Missing", nullptr, nullptr, &size), REG_STATUS_FILE_NOT_FOUND);

    std::string text;
    // regGetString drops the terminating zero that size counted.
    EXPECT_EQ(regGetString(key, "name", &text), REG_STATUS_OK);
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(regGetString(key, "", &text), REG_STATUS_OK);
    EXPECT_EQ(text, "default");
    uint32_t number = 0;
    EXPECT_EQ(regGetDword(key, "Number", &number), REG_STATUS_OK);
    EXPECT_EQ(number, 7u);
    // The typed getters check the stored type instead of converting; a DWORD read of a string
    // fails, and so does the reverse.
    EXPECT_EQ(regGetDword(key, "Name", &number), REG_STATUS_UNSUPPORTED_TYPE);
    EXPECT_EQ(regGetString(key, "Number", &text), REG_STATUS_UNSUPPORTED_TYPE);
    EXPECT_EQ(regGetDword(key, "Missing", &number), REG_STATUS_FILE_NOT_FOUND);

    // Delete matches the name case-insensitively; a second delete finds nothing.
    EXPECT_EQ(regDeleteValue(key, "NAME"), REG_STATUS_OK);
    EXPECT_EQ(regGetString(key, "Name", &text), REG_STATUS_FILE_NOT_FOUND);
    EXPECT_EQ(regDeleteValue(key, "Name"), REG_STATUS_FILE_NOT_FOUND);
    regCloseKey(key);
}

TEST_F(RegistryTest, ReadHandleRefusesEveryWrite) {
    HREGKEY all = create("Locked\\Child");
    ASSERT_EQ(regSetDword(all, "Value", 1), REG_STATUS_OK);
    regCloseKey(all);
    // A snapshot to show that the refused calls below write nothing.
    std::string before = readFile(machine_);

    HREGKEY ro = nullptr;
    ASSERT_EQ(regOpenKey(machine(), "Locked", RegAccess::Read, &ro), REG_STATUS_OK);
    HREGKEY sub = nullptr;
    // Every change through a Read handle is refused, including regCreateKey of a key that does not
    // exist, whose out handle stays null.
    EXPECT_EQ(regSetDword(ro, "Value", 2), REG_STATUS_ACCESS_DENIED);
    EXPECT_EQ(regSetString(ro, "Other", "x"), REG_STATUS_ACCESS_DENIED);
    EXPECT_EQ(regDeleteValue(ro, "Value"), REG_STATUS_ACCESS_DENIED);
    EXPECT_EQ(regDeleteKey(ro, "Child"), REG_STATUS_ACCESS_DENIED);
    EXPECT_EQ(regCreateKey(ro, "New", RegAccess::All, &sub), REG_STATUS_ACCESS_DENIED);
    EXPECT_EQ(sub, nullptr);
    EXPECT_EQ(readFile(machine_), before);

    // Opening what exists works through a read handle, with the access asked for.
    ASSERT_EQ(regCreateKey(ro, "child", RegAccess::All, &sub), REG_STATUS_OK);
    // The new handle has the All access it asked for, not the Read access of its parent.
    EXPECT_EQ(regSetDword(sub, "Value", 3), REG_STATUS_OK);
    regCloseKey(sub);
    regCloseKey(ro);
}

TEST_F(RegistryTest, HandleOfADeletedKeyReportsKeyDeleted) {
    HREGKEY inner = create("Gone\\Inner");
    // Handles to the key and its child are open before the delete.
    HREGKEY outer = create("Gone");
    ASSERT_EQ(regSetDword(inner, "Value", 1), REG_STATUS_OK);
    // A sibling that must survive the delete.
    create("Stays");

    // Delete is case-insensitive and takes Inner along with Gone.
    ASSERT_EQ(regDeleteKey(machine(), "GONE"), REG_STATUS_OK);
    for (HREGKEY key : {inner, outer}) {
        HREGKEY sub = nullptr;
        std::string name;
        uint32_t value = 0;
        // Every call through a handle into the deleted tree reports KEY_DELETED, whether it reads,
        // writes, enumerates or opens.
        EXPECT_EQ(regGetDword(key, "Value", &value), REG_STATUS_KEY_DELETED);
        EXPECT_EQ(regSetDword(key, "Value", 2), REG_STATUS_KEY_DELETED);
        EXPECT_EQ(regDeleteValue(key, "Value"), REG_STATUS_KEY_DELETED);
        EXPECT_EQ(regEnumValue(key, 0, &name), REG_STATUS_KEY_DELETED);
        EXPECT_EQ(regEnumKey(key, 0, &name), REG_STATUS_KEY_DELETED);
        EXPECT_EQ(regOpenKey(key, "", RegAccess::Read, &sub), REG_STATUS_KEY_DELETED);
        EXPECT_EQ(regCreateKey(key, "Again", RegAccess::All, &sub), REG_STATUS_KEY_DELETED);
        // Closing such a handle still succeeds and releases it.
        EXPECT_EQ(regCloseKey(key), REG_STATUS_OK);
    }
    HREGKEY key = nullptr;
    EXPECT_EQ(regOpenKey(machine(), "Gone\\Inner", RegAccess::Read, &key), REG_STATUS_FILE_NOT_FOUND);
    EXPECT_EQ(regDeleteKey(machine(), "Gone"), REG_STATUS_FILE_NOT_FOUND);
    EXPECT_EQ(subkeys(machine()), std::vector<std::string>{"Stays"});
    // The name is gone from the file too, not just from memory.
    EXPECT_EQ(readFile(machine_).find("Gone"), std::string::npos);
}

TEST_F(RegistryTest, EnumeratesSubkeysSortedAndValuesInInsertionOrder) {
    // Created out of order and in mixed case; "a" has its own child, which must not show up in the
    // list for Keys.
    for (const char* path : {"Keys\\b", "Keys\\A-1", "Keys\\a", "Keys\\a\\deeper", "Keys\\C"})
        create(path);
    HREGKEY key = nullptr;
    ASSERT_EQ(regOpenKey(machine(), "keys", RegAccess::All, &key), REG_STATUS_OK);
    // Subkeys come back sorted case-insensitively: a, A-1, b, C, with a first because it is a
    // prefix of A-1.
    EXPECT_EQ(subkeys(key), (std::vector<std::string>{"a", "A-1", "b", "C"}));
    std::string name;
    EXPECT_EQ(regEnumKey(key, 4, &name), REG_STATUS_NO_MORE_ITEMS);

    ASSERT_EQ(regSetDword(key, "z", 1), REG_STATUS_OK);
    ASSERT_EQ(regSetString(key, "y", "s"), REG_STATUS_OK);
    ASSERT_EQ(regSetDword(key, "x", 1), REG_STATUS_OK);
    // Deleting y and setting it again moves it to the end, so the order becomes z, x, y.
    ASSERT_EQ(regDeleteValue(key, "y"), REG_STATUS_OK);
    ASSERT_EQ(regSetString(key, "y", "s"), REG_STATUS_OK);
    uint32_t type = 0;
    // Index 2 is the third value, which is now y.
    EXPECT_EQ(regEnumValue(key, 2, &name, &type), REG_STATUS_OK);
    EXPECT_EQ(name, "y");
    EXPECT_EQ(type, REG_TYPE_SZ);
    EXPECT_EQ(valueNames(key), (std::vector<std::string>{"z", "x", "y"}));
    EXPECT_EQ(regEnumValue(key, 3, &name, &type), REG_STATUS_NO_MORE_ITEMS);
    regCloseKey(key);
}

TEST_F(RegistryTest, BadHandlesAndParametersAreRefused) {
    HREGKEY key = create("a\\b");
    HREGKEY same = nullptr;
    // Leading, doubled and trailing backslashes are skipped, and B matches b.
    ASSERT_EQ(regOpenKey(machine(), "\\a\\\\B\\", RegAccess::All, &same),
              REG_STATUS_OK);  // empty parts ignored
    // Written through one handle and read back through a second one on the same key below.
    ASSERT_EQ(regSetDword(same, "v", 5), REG_STATUS_OK);
    HREGKEY again = nullptr;
    ASSERT_EQ(regOpenKey(key, "", RegAccess::Read, &again), REG_STATUS_OK);  // a new handle to the key
    uint32_t value = 0;
    EXPECT_EQ(regGetDword(again, "V", &value), REG_STATUS_OK);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(regCloseKey(again), REG_STATUS_OK);
    EXPECT_EQ(regCloseKey(same), REG_STATUS_OK);

    std::string text;
    uint8_t byte = 0;
    // A null parent is INVALID_HANDLE; a missing out pointer is INVALID_PARAMETER.
    EXPECT_EQ(regOpenKey(nullptr, "a", RegAccess::Read, &same), REG_STATUS_INVALID_HANDLE);
    EXPECT_EQ(regOpenKey(machine(), "a", RegAccess::Read, nullptr), REG_STATUS_INVALID_PARAMETER);
    // Key and value names containing line breaks are refused, here and in regSetString below.
    EXPECT_EQ(regCreateKey(machine(), "bad\nname", RegAccess::All, &same), REG_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(regGetDword(nullptr, "v", &value), REG_STATUS_INVALID_HANDLE);
    EXPECT_EQ(regGetDword(key, "v", nullptr), REG_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(regGetString(key, "v", nullptr), REG_STATUS_INVALID_PARAMETER);
    // A null data pointer with a non-zero size is refused.
    EXPECT_EQ(regSetValue(key, "v", REG_TYPE_BINARY, nullptr, 3), REG_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(regSetValue(nullptr, "v", REG_TYPE_BINARY, &byte, 1), REG_STATUS_INVALID_HANDLE);
    EXPECT_EQ(regSetString(key, "two\r\nlines", "x"), REG_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(regEnumKey(key, 0, nullptr), REG_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(regDeleteKey(key, "\\"), REG_STATUS_INVALID_PARAMETER);  // names no subkey
    EXPECT_EQ(regCloseKey(nullptr), REG_STATUS_INVALID_HANDLE);

    ASSERT_EQ(regCloseKey(key), REG_STATUS_OK);
    EXPECT_EQ(regCloseKey(key), REG_STATUS_INVALID_HANDLE);  // closed handles are recognised
    EXPECT_EQ(regGetDword(key, "v", &value), REG_STATUS_INVALID_HANDLE);

    for (RegHive hive : {RegHive::LocalMachine, RegHive::CurrentUser}) {
        // Root handles stay fixed: closing one does nothing, and it keeps working afterwards.
        EXPECT_EQ(regCloseKey(regRoot(hive)), REG_STATUS_OK);  // a no-op
        EXPECT_EQ(regCloseKey(regRoot(hive)), REG_STATUS_OK);
        EXPECT_EQ(regOpenKey(regRoot(hive), "", RegAccess::Read, &same), REG_STATUS_OK);
        EXPECT_EQ(regCloseKey(same), REG_STATUS_OK);
    }
    // None of the refused calls created a key, so only a remains.
    EXPECT_EQ(subkeys(machine()), std::vector<std::string>{"a"});
}

TEST_F(RegistryTest, MalformedFilesShowNoKeysAndAreNeverOverwritten) {
    const std::string good =
        kHeader + "\n[HKEY_LOCAL_MACHINE\\Good]\n\"Kept\"=dword:00000001\n"s;  // lines 1-4
    std::string hugeHex = "\"a\"=hex:00";  // one byte over the value limit
    // 00 followed by 1,048,576 more bytes makes 1,048,577 in all, one past the 1 MiB limit.
    for (int i = 0; i < (1 << 20); ++i)
        hugeHex += ",00";
    hugeHex += "\n";
    struct Case {
        std::string text;
        std::string problem;  // expected to appear in regHiveProblem
    } cases[] = {
        {good + "\"a\"=\"x\\n\"\n", "line 5: bad escape"},
        {good + "\"a\\t\"=\"x\"\n", "line 5: bad escape"},
        {good + "\"a\"=\"abc\n", "line 5: unterminated string"},
        {good + "\"a\"=\"abc\\\"\n", "line 5: unterminated string"},
        {good + "\"abc\n", "line 5: unterminated string"},
        {good + "\"a\"\n", "line 5: expected '='"},
        {good + "\"a\"=\"x\" trailing\n", "line 5: unexpected text after"},
        {good + "\"a\"=hex:01,02,\\\n", "line 5: hex list continues past the end"},
        {good + "\"a\"=hex:01,\\\n  zz\n", "line 6: bad hex byte"},
        {good + "\"a\"=str:\"x\"\n", "line 5: unknown value type"},
        {good + "\"a\"=DWORD:00000001\n", "line 5: unknown value type"},
        {good + "\"a\"=-\n", "line 5: unknown value type"},
        {good + "\"a\"=hex(zz):01\n", "line 5: bad value type"},
        {good + "\"a\"=hex(123456789):01\n", "line 5: bad value type"},
        {good + "\"a\"=dword:2a\n", "line 5: bad dword"},
        {good + "\"a\"=dword:0000002g\n", "line 5: bad dword"},
        {good + "\"a\"=dword:000000002a\n", "line 5: bad dword"},
        {good + "\"a\"=hex:1,02\n", "line 5: bad hex byte"},
        {good + "\"a\"=hex:0102\n", "line 5: bad hex byte"},
        {good + "\"a\"=hex:01,,02\n", "line 5: bad hex byte"},
        {good + "\"a\"=hex:01 02\n", "line 5: bad hex list"},
        {good + "\"a\"=hex:01,02,\n", "line 5: hex list ends with ','"},
        {kHeader + "\"a\"=dword:00000001\n"s + good, "line 2: value before the first section"},
        {good + "[HKEY_CURRENT_USER\\Software]\n",
         "line 5: section 'HKEY_CURRENT_USER\\Software' is not below"},
        {good + "[-HKEY_LOCAL_MACHINE\\Good]\n", "line 5: section"},
        {good + "[HKEY_LOCAL_MACHINE\\Open\n", "line 5: section header without ']'"},
        {good + "[HKEY_LOCAL_MACHINE\\a\\\\b]\n", "line 5: empty key name"},
        {good + "[HKEY_LOCAL_MACHINE" + deepPath(513, 1) + "]\n", "line 5: section header deeper than 512 keys"},
        {good + "[HKEY_LOCAL_MACHINE\\a\\" + std::string(256, 'n') + "]\n",
         "line 5: key name longer than 255 characters"},
        {good + "[HKEY_LOCAL_MACHINE\\Good] junk\n", "line 5: text after the section header"},
        {good + "junk\n", "line 5: unexpected text"},
        {good + "\"a\"=\"x\0y\"\n"s, "line 5: zero byte"},
        {"REGEDIT4\n" + good.substr(std::string(kHeader).size()), "line 1: not a registry file"},
        {"", "line 1: missing header"},
        {good + hugeHex, "line 5: value larger than 1 MiB"},
        {good + "\"a\"=\"" + std::string(1 << 20, 'x') + "\"\n", "line 5: value larger than 1 MiB"},
        {good + std::string((16 << 20) - good.size() + 1, ';'), "file larger than 16 MiB"},
    };
    // The last case pads with ';' comment characters to 16 MiB plus one byte, so it fails on file
    // size alone; its message has no line number.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        // A fresh file per case: the hive cache must not mistake one case for another.
        std::filesystem::create_directories(dir_ + "/broken");
        // A new file name for each case.
        useMachineHive(dir_ + "/broken/" + std::to_string(index++) + ".reg");
        writeFile(machine_, c.text);

        // find, not equality, so the message may add detail around the expected text.
        EXPECT_NE(regHiveProblem(RegHive::LocalMachine).find(c.problem), std::string::npos)
            << regHiveProblem(RegHive::LocalMachine);
        HREGKEY key = nullptr;
        std::string name;
        // A broken hive reads as empty: opens fail with FILE_NOT_FOUND, and enumeration ends at
        // once.
        EXPECT_EQ(regOpenKey(machine(), "Good", RegAccess::Read, &key), REG_STATUS_FILE_NOT_FOUND);
        EXPECT_EQ(regEnumKey(machine(), 0, &name), REG_STATUS_NO_MORE_ITEMS);
        // Every write reports BADDB; the last check confirms the file kept every byte.
        EXPECT_EQ(regCreateKey(machine(), "New", RegAccess::All, &key), REG_STATUS_BADDB);
        EXPECT_EQ(regSetDword(machine(), "Root value", 1), REG_STATUS_BADDB);
        EXPECT_EQ(regDeleteKey(machine(), "Good"), REG_STATUS_BADDB);
        // EXPECT_TRUE on == keeps a failure from printing both texts, which can run to megabytes.
        EXPECT_TRUE(readFile(machine_) == c.text);  // byte for byte
    }
}

TEST_F(RegistryTest, KeyDepthAndNameLengthFollowTheWindowsLimits) {
    // The largest key the limits allow, from a file and through the calls.
    const std::string deepest = deepPath(512, 255).substr(1);
    // A 255-character ASCII name, then a name of 255 two-byte characters, so the length limit
    // counts characters, not bytes.
    const std::string wide = "W\\" + std::string(255, 'n') + "\\" + [] {
        std::string umlauts;
        for (int i = 0; i < 255; ++i) umlauts += "\xC3\xA4";  // 255 characters, 510 bytes
        return umlauts;
    }();
    writeFile(dir_ + "/limits.reg",
              kHeader + "\n[HKEY_LOCAL_MACHINE\\"s + deepest + "]\n\"v\"=dword:00000001\n[HKEY_LOCAL_MACHINE\\" +
                  wide + "]\n");
    useMachineHive(dir_ + "/limits.reg");
    ASSERT_EQ(regHiveProblem(RegHive::LocalMachine), "");
    HREGKEY key = nullptr;
    ASSERT_EQ(regOpenKey(machine(), deepest, RegAccess::Read, &key), REG_STATUS_OK);
    uint32_t value = 0;
    EXPECT_EQ(regGetDword(key, "v", &value), REG_STATUS_OK);
    regCloseKey(key);
    ASSERT_EQ(regOpenKey(machine(), wide, RegAccess::Read, &key), REG_STATUS_OK);
    regCloseKey(key);

    // Back to the fixture's hive for the cases made through calls.
    useMachineHive(dir_ + "/etc/machine.reg");
    // 511 levels deep, so one more name reaches the 512 limit.
    HREGKEY parent = create(deepPath(511, 1).substr(1));
    ASSERT_NE(parent, nullptr);
    const struct {
        HREGKEY parent;
        std::string subkey;
        long status;
    } cases[] = {
        {parent, "last", REG_STATUS_OK},
        {parent, "last\\tooDeep", REG_STATUS_INVALID_PARAMETER},
        {machine(), deepPath(513, 1).substr(1), REG_STATUS_INVALID_PARAMETER},
        {machine(), "a\\" + std::string(256, 'n'), REG_STATUS_INVALID_PARAMETER},
        {machine(), "a\\" + std::string(255, 'n'), REG_STATUS_OK},
    };
    // Below the depth-511 parent one more level fits but two do not; 513 levels from the root and
    // a 256-character name fail with INVALID_PARAMETER.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subkey.substr(0, 40));
        key = nullptr;
        EXPECT_EQ(regCreateKey(c.parent, c.subkey, RegAccess::All, &key), c.status);
        // key was reset before the call, so a refused call leaves nothing to close.
        if (key)
            regCloseKey(key);
    }
    regCloseKey(parent);
    EXPECT_EQ(regHiveProblem(RegHive::LocalMachine), "");  // what was written reads back
}

// Every key of a deep section header used to be stored with its full path, so parse time
// and memory grew with the square of the header's length.
TEST_F(RegistryTest, DeepSectionHeadersParseInLinearTime) {
    std::string text = kHeader;
    // 24 headers of 512 levels each: lineN plus 511 names of 255 characters. At about 256 bytes
    // per level that is roughly 131 KB per header and over 3 MB in all. The 10-second bound
    // catches parsing that grows with the square of a header's length.
    for (int line = 0; line < 24; ++line)
        text += "\n[HKEY_LOCAL_MACHINE\\line" + std::to_string(line) + deepPath(511, 255) + "]\n\"v\"=\"x\"\n";
    ASSERT_GT(text.size(), 3000000u);
    writeFile(dir_ + "/deep.reg", text);
    useMachineHive(dir_ + "/deep.reg");
    const auto start = std::chrono::steady_clock::now();
    // The first query loads this new path, so the timing covers the parse.
    EXPECT_EQ(regHiveProblem(RegHive::LocalMachine), "");
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 10.0);
    std::vector<std::string> names = subkeys(machine());
    // Each header starts with its own lineN key under the root, giving 24 subkeys.
    EXPECT_EQ(names.size(), 24u);
}

TEST_F(RegistryTest, ValueSizeLimitHoldsBothWays) {
    HREGKEY key = create("Limits");
    // Exactly 1 MiB of binary data is accepted.
    std::vector<uint8_t> max(1 << 20, 0xab);
    EXPECT_EQ(regSetValue(key, "Max", REG_TYPE_BINARY, max.data(), static_cast<uint32_t>(max.size())),
              REG_STATUS_OK);
    // 2^20 - 1 characters plus the terminating zero is exactly 1 MiB, so the limit for strings
    // counts the zero.
    EXPECT_EQ(regSetString(key, "MaxText", std::string((1 << 20) - 1, 'x')), REG_STATUS_OK);
    max.push_back(0);
    EXPECT_EQ(regSetValue(key, "Over", REG_TYPE_BINARY, max.data(), static_cast<uint32_t>(max.size())),
              REG_STATUS_INVALID_PARAMETER);
    // 2^20 characters plus the zero is one byte over.
    EXPECT_EQ(regSetString(key, "OverText", std::string(1 << 20, 'x')), REG_STATUS_INVALID_PARAMETER);
    regCloseKey(key);

    reloadFromCopy();  // what was accepted must parse back
    EXPECT_EQ(regHiveProblem(RegHive::LocalMachine), "");
    ASSERT_EQ(regOpenKey(machine(), "Limits", RegAccess::Read, &key), REG_STATUS_OK);
    // Drops the byte pushed on above, so max again matches what Max holds.
    max.pop_back();
    EXPECT_EQ(query(key, "Max"), max);
    // Neither refused value left a trace.
    EXPECT_EQ(valueNames(key), (std::vector<std::string>{"Max", "MaxText"}));
    regCloseKey(key);
}

TEST_F(RegistryTest, SeesChangesMadeByAnotherProcessAndByFileReplacement) {
    HREGKEY key = create("Shared");
    ASSERT_EQ(regSetDword(key, "Value", 1), REG_STATUS_OK);
    uint32_t value = 0;
    ASSERT_EQ(regGetDword(key, "Value", &value), REG_STATUS_OK);  // cached now

    // The child inherits the open handle through fork and writes through its own copy of the
    // library state; the parent then has to notice that the file changed instead of answering from
    // its cache.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(regSetDword(key, "Value", 2) == REG_STATUS_OK ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(regGetDword(key, "Value", &value), REG_STATUS_OK);
    EXPECT_EQ(value, 2u);

    // An administrator's edit, saved by replacing the file.
    std::string edited = readFile(machine_);
    // 14 is the length of "dword:00000002".
    edited.replace(edited.find("dword:00000002"), 14, "dword:00000003");
    writeFile(machine_ + ".new", edited);
    // rename replaces the file in one step, under a new inode, the way many editors save; the next
    // read must pick up the replaced file.
    ASSERT_EQ(::rename((machine_ + ".new").c_str(), machine_.c_str()), 0);
    EXPECT_EQ(regGetDword(key, "Value", &value), REG_STATUS_OK);
    EXPECT_EQ(value, 3u);
    regCloseKey(key);
}

TEST_F(RegistryTest, WritersInTwoProcessesLoseNothing) {
    constexpr int kThreads = 2, kPerThread = 100;  // per process
    // The key exists before the fork, so each child only has to open it.
    regCloseKey(create("Shared"));
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        children[p] = ::fork();
        ASSERT_GE(children[p], 0);
        // The parent only forks; each child goes on below and never returns to the loop.
        if (children[p] != 0)
            continue;
        int failures = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // Each thread opens its own handle and writes 100 distinct values; the threads share
            // failures, so it is incremented atomically.
            threads.emplace_back([p, t, &failures] {
                HREGKEY key = nullptr;
                if (regOpenKey(machine(), "Shared", RegAccess::All, &key) != REG_STATUS_OK) {
                    __atomic_add_fetch(&failures, 1, __ATOMIC_RELAXED);
                    return;
                }
                for (int i = 0; i < kPerThread; ++i) {
                    std::string name = writerValueName(p, t, i);
                    if (regSetDword(key, name, static_cast<uint32_t>(i)) != REG_STATUS_OK) {
                        __atomic_add_fetch(&failures, 1, __ATOMIC_RELAXED);
                    }
                }
                regCloseKey(key);
            });
        }
        for (auto& thread : threads)
            thread.join();
        // The exit status tells the parent whether any write failed.
        _exit(failures == 0 ? 0 : 1);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    HREGKEY key = nullptr;
    ASSERT_EQ(regOpenKey(machine(), "Shared", RegAccess::Read, &key), REG_STATUS_OK);
    // 2 processes × 2 threads × 100 writes = 400 values; an update lost by overlapping rewrites of
    // the file would show up here.
    EXPECT_EQ(valueNames(key).size(), 2u * kThreads * kPerThread);
    for (int p = 0; p < 2; ++p) {
        for (int t = 0; t < kThreads; ++t) {
            for (int i = 0; i < kPerThread; ++i) {
                uint32_t value = 0;
                std::string name = writerValueName(p, t, i);
                ASSERT_EQ(regGetDword(key, name, &value), REG_STATUS_OK) << name;
                ASSERT_EQ(value, static_cast<uint32_t>(i));
            }
        }
    }
    regCloseKey(key);
    // The file stays well formed after the concurrent writes.
    EXPECT_EQ(regHiveProblem(RegHive::LocalMachine), "");
}

TEST_F(RegistryTest, MissingHiveIsEmptyUntilAKeyIsCreated) {
    // Two folder levels that do not exist yet.
    const std::string folder = dir_ + "/etc/deep";
    useMachineHive(folder + "/machine.reg");
    HREGKEY key = nullptr;
    std::string name;
    EXPECT_EQ(regOpenKey(machine(), "Any", RegAccess::Read, &key), REG_STATUS_FILE_NOT_FOUND);
    EXPECT_EQ(regEnumKey(machine(), 0, &name), REG_STATUS_NO_MORE_ITEMS);
    EXPECT_EQ(regGetString(machine(), "", &name), REG_STATUS_FILE_NOT_FOUND);
    EXPECT_EQ(regHiveProblem(RegHive::LocalMachine), "");
    EXPECT_EQ(regDeleteKey(machine(), "Any"), REG_STATUS_FILE_NOT_FOUND);
    EXPECT_EQ(regDeleteValue(machine(), "Any"), REG_STATUS_FILE_NOT_FOUND);
    // The missing hive answers every read as empty and every delete as FILE_NOT_FOUND.
    EXPECT_FALSE(exists(dir_ + "/etc"));  // failed writes leave nothing behind

    bool created = false;
    // The first key created makes etc, etc/deep and the hive file.
    ASSERT_EQ(regCreateKey(machine(), "Any", RegAccess::All, &key, &created), REG_STATUS_OK);
    EXPECT_TRUE(created);
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // Folders created for the machine hive get mode 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // A new hive holds just the header, a blank line and the section.
    EXPECT_EQ(readFile(machine_), kHeader + "\n[HKEY_LOCAL_MACHINE\\Any]\n"s);
    regCloseKey(key);
}

TEST_F(RegistryTest, ReadsCreateNoFile) {
    // The hive's folder exists, the hive and its lock file do not; then the hive exists.
    std::filesystem::create_directories(dir_ + "/etc");
    for (bool withHive : {false, true}) {
        SCOPED_TRACE(withHive ? "hive present" : "hive missing");
        if (withHive) {
            writeFile(machine_, kHeader + "\n[HKEY_LOCAL_MACHINE\\Any]\n\"v\"=\"x\"\n"s);
            reloadFromCopy();
        }
        HREGKEY key = nullptr;
        std::string value;
        // Results are ignored; only what these calls leave on disk matters.
        regOpenKey(machine(), "Any", RegAccess::Read, &key);
        regGetString(key ? key : machine(), "v", &value);
        regEnumKey(machine(), 0, &value);
        regHiveProblem(RegHive::LocalMachine);
        regHiveWritable(RegHive::LocalMachine);
        if (key)
            regCloseKey(key);
        // No read call creates the lock file, whether or not the hive exists.
        EXPECT_FALSE(exists(machine_ + ".lock"));
        // The hive itself exists only where this test wrote it.
        EXPECT_EQ(exists(machine_), withHive);
    }
}

// Whatever the umask: the user's hive and the folders made for it are private, the
// machine hive is readable by everyone.
TEST_F(RegistryTest, WrittenFilesGetTheirHiveModeWhateverTheUmask) {
    struct Case {
        RegHive hive;
        mode_t umask;
        mode_t file, folder;
    } cases[] = {
        {RegHive::CurrentUser, 0, 0600, 0700},
        {RegHive::CurrentUser, 022, 0600, 0700},
        {RegHive::LocalMachine, 077, 0644, 0755},
        {RegHive::LocalMachine, 0, 0644, 0755},
    };
    // A user hive must come out 0600 in 0700 folders and a machine hive 0644 in 0755 folders,
    // under umasks that would narrow (077, 022) or widen (0) those modes.
    int index = 0;
    for (const Case& c : cases) {
        // Two new levels, modesN and sub, both checked below.
        const std::string folder = dir_ + "/modes" + std::to_string(index++) + "/sub";
        const std::string path = folder + "/hive.reg";
        ::setenv(c.hive == RegHive::CurrentUser ? "TESMAR_USER_HIVE" : "TESMAR_MACHINE_HIVE", path.c_str(), 1);
        SCOPED_TRACE(path);
        // The umask is set only around the writing calls and put back before any assertion.
        const mode_t saved = ::umask(c.umask);
        HREGKEY key = nullptr;
        EXPECT_EQ(regCreateKey(regRoot(c.hive), "Software", RegAccess::All, &key), REG_STATUS_OK);
        EXPECT_EQ(regSetString(key, "v", "x"), REG_STATUS_OK);
        regCloseKey(key);
        ::umask(saved);
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.file);
        ASSERT_EQ(::stat((path + ".lock").c_str(), &st), 0);
        // The lock file's group and other bits must match the hive's; its owner bits are not
        // checked.
        EXPECT_EQ(st.st_mode & 077, c.file & 077);
        for (const std::string& made : {folder, folder.substr(0, folder.rfind('/'))}) {
            ASSERT_EQ(::stat(made.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.folder) << made;
        }
    }
    // A user hive left world-readable by an older version is private once rewritten.
    const std::string old = dir_ + "/old-user.reg";
    writeFile(old, kHeader + "\n[HKEY_CURRENT_USER\\Software]\n"s);
    ::chmod(old.c_str(), 0644);
    ::setenv("TESMAR_USER_HIVE", old.c_str(), 1);
    // Any write rewrites the file, and the rewrite has to narrow an existing 0644 user hive to
    // 0600.
    EXPECT_EQ(regSetDword(regRoot(RegHive::CurrentUser), "v", 1), REG_STATUS_OK);
    struct stat st;
    ASSERT_EQ(::stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Anyone who can read a hive's lock file can hold it; a reader waits a bounded time,
// then reads without the lock and says so.
TEST_F(RegistryTest, ReaderDoesNotWaitForeverForAHeldLock) {
    std::filesystem::create_directories(dir_ + "/etc");
    writeFile(machine_, kHeader + "\n[HKEY_LOCAL_MACHINE\\Held]\n\"v\"=\"read anyway\"\n"s);
    writeFile(machine_ + ".lock", "");
    ::chmod((machine_ + ".lock").c_str(), 0444);
    // A read-only descriptor is enough for flock, so anyone able to read the lock file can block
    // it.
    const int holder = ::open((machine_ + ".lock").c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    // Held exclusively for the whole time the reader runs.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    // static, so the lambda below needs no captures.
    static std::vector<std::string> diagnostics;
    static std::mutex diagnosticsMutex;
    diagnostics.clear();
    setRegDiagnostics([](const char* text) {
        std::lock_guard<std::mutex> guard(diagnosticsMutex);
        diagnostics.push_back(text);
    });
    // Runs on its own thread, so the test can give up waiting instead of hanging.
    auto reader = std::async(std::launch::async, [] {
        HREGKEY key = nullptr;
        std::string value;
        if (regOpenKey(regRoot(RegHive::LocalMachine), "Held", RegAccess::Read, &key) == REG_STATUS_OK) {
            regGetString(key, "v", &value);
            regCloseKey(key);
        }
        return value;
    });
    // 15 seconds leaves ample room over the 1000 ms the reader is expected to wait.
    const bool finished = reader.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
    ::close(holder);  // lets a hanging reader go, so the test ends either way
    EXPECT_TRUE(finished) << "the reader still waits for the lock";
    // The reader still got the value, read without the lock.
    EXPECT_EQ(reader.get(), "read anyway");
    setRegDiagnostics(nullptr);
    std::lock_guard<std::mutex> guard(diagnosticsMutex);
    // Exactly one diagnostic, naming the lock file and the 1000 ms wait.
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_NE(diagnostics[0].find(machine_ + ".lock stayed locked for 1000 ms"), std::string::npos) << diagnostics[0];
}

TEST_F(RegistryTest, UserHiveIsItsOwnFile) {
    HREGKEY key = nullptr;
    ASSERT_EQ(regCreateKey(regRoot(RegHive::CurrentUser), kTesmarKey, RegAccess::All, &key), REG_STATUS_OK);
    ASSERT_EQ(regSetString(key, "Lang", "de"), REG_STATUS_OK);
    regCloseKey(key);
    // Only the user hive file is written, with sections under HKEY_CURRENT_USER.
    EXPECT_EQ(readFile(user_),
              kHeader + "\n[HKEY_CURRENT_USER\\SOFTWARE\\Kolmara GmbH\\Tesmar Client]\n\"Lang\"=\"de\"\n"s);
    EXPECT_EQ(regOpenKey(machine(), kTesmarKey, RegAccess::Read, &key), REG_STATUS_FILE_NOT_FOUND);
    // Writes to the user hive never create the machine hive.
    EXPECT_FALSE(exists(machine_));
}

TEST_F(RegistryTest, UnwritableHiveGivesAccessDenied) {
    writeFile(dir_ + "/plain", "a regular file, not a folder");
    // Neither path can be created: one lies below a regular file, the other below /proc.
    std::vector<std::string> paths = {dir_ + "/plain/machine.reg", "/proc/tesmar-registry-test/machine.reg"};
    if (::geteuid() != 0) {  // permissions stop only non-root writers
        std::filesystem::create_directories(dir_ + "/readonly");
        ::chmod((dir_ + "/readonly").c_str(), 0555);
        paths.push_back(dir_ + "/readonly/machine.reg");
    }
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        useMachineHive(path);
        HREGKEY key = nullptr;
        // A missing hive that cannot be written still reads as empty.
        EXPECT_EQ(regOpenKey(machine(), "Any", RegAccess::Read, &key), REG_STATUS_FILE_NOT_FOUND);
        // Writes fail with ACCESS_DENIED, and that is not recorded as a hive problem.
        EXPECT_EQ(regCreateKey(machine(), "Any", RegAccess::All, &key), REG_STATUS_ACCESS_DENIED);
        EXPECT_EQ(regSetDword(machine(), "Any", 1), REG_STATUS_ACCESS_DENIED);
        // An unwritable location is not treated as a broken hive, so the problem stays empty.
        EXPECT_EQ(regHiveProblem(RegHive::LocalMachine), "");
    }
}

TEST(RegistryHivePath, FollowsTheEnvironment) {
    struct Case {
        const char* machineEnv;
        const char* userEnv;
        const char* xdg;
        const char* home;
        std::string machine, user;
    } cases[] = {
        {nullptr, nullptr, "/x/cfg", "/home/u", "/etc/tesmar-client/machine.reg",
         "/x/cfg/tesmar-client/user.reg"},
        {nullptr, nullptr, nullptr, "/home/u", "/etc/tesmar-client/machine.reg",
         "/home/u/.config/tesmar-client/user.reg"},
        {"/m.reg", "/u.reg", "/x/cfg", "/home/u", "/m.reg", "/u.reg"},
    };
    // The four variables are saved first and restored after the cases, since this is not a fixture
    // test.
    const char* names[] = {"TESMAR_MACHINE_HIVE", "TESMAR_USER_HIVE", "XDG_CONFIG_HOME", "HOME"};
    std::optional<std::string> saved[4];
    for (int i = 0; i < 4; ++i) {
        if (const char* v = ::getenv(names[i]))
            saved[i] = v;
    }
    // Without overrides the machine hive lives under /etc and the user hive under XDG_CONFIG_HOME,
    // else under HOME/.config; the hive variables win over both.
    for (const Case& c : cases) {
        const char* values[] = {c.machineEnv, c.userEnv, c.xdg, c.home};
        for (int i = 0; i < 4; ++i)
            values[i] ? ::setenv(names[i], values[i], 1) : ::unsetenv(names[i]);
        EXPECT_EQ(regHivePath(RegHive::LocalMachine), c.machine);
        EXPECT_EQ(regHivePath(RegHive::CurrentUser), c.user);
    }
    // Restores every variable exactly, including its absence.
    for (int i = 0; i < 4; ++i)
        saved[i] ? ::setenv(names[i], saved[i]->c_str(), 1) : ::unsetenv(names[i]);
}

}  // namespace
