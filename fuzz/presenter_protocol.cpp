// The presenter's end of the presenter protocol: the lines tesmar-dialog reads from the
// module, through its line reader, the line parser and the non-GUI interpretation of
// control classes and message-box flags.
//
// Checks that the reader hands over exactly the bytes it read, that a parsed line quoted
// again parses to the same message, and that numbers stay in the protocol's range.
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "control_kind.h"
#include "line_reader.h"
#include "message_box_kind.h"
#include "protocol.h"
#include "fuzz_check.h"

namespace {

using fuzz::check;

std::vector<std::string> readLines(const std::string& input) {
    int fds[2];
    check(::pipe(fds) == 0, "no pipe");
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::vector<std::string> lines;
    {
        presenter::LineReader reader(
            fds[0], [&](std::string line) { lines.push_back(std::move(line)); },
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                done = true;
                ended.notify_all();
            });
        reader.start();
        size_t written = 0;
        while (written < input.size()) {
            const ssize_t n = ::write(fds[1], input.data() + written, input.size() - written);
            check(n > 0, "write to the pipe failed");
            written += static_cast<size_t>(n);
        }
        ::close(fds[1]);
        std::unique_lock<std::mutex> lock(mutex);
        ended.wait(lock, [&] { return done; });
    }
    ::close(fds[0]);
    return lines;
}

void interpret(const presenter::Message& m) {
    for (size_t i = 0; i < m.fields.size(); ++i) {
        if (const auto n = presenter::numberAt(m, i)) check(*n >= -0xFFFFFFFFll && *n <= 0xFFFFFFFFll, "number out of range");
    }
    auto number = [&](size_t i) { return static_cast<uint32_t>(presenter::numberAt(m, i).value_or(0)); };
    if (m.verb == "CONTROL" && m.fields.size() >= 8) {
        presenter::classifyControl(m.fields[1], number(2));
    } else if (m.verb == "MESSAGEBOX" && !m.fields.empty()) {
        const presenter::MessageBoxKind kind = presenter::messageBoxKind(number(0));
        check(!kind.buttons.empty() && kind.defaultIndex < kind.buttons.size(), "message box without a default");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = readLines(input);
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) joined += (i > 0 ? "\n" : "") + lines[i];
    if (!input.empty() && input.back() == '\n') joined += '\n';
    check(joined == input, "the line reader lost or added bytes");

    for (const std::string& line : lines) {
        const auto message = presenter::parseLine(line);
        if (!message) continue;
        std::string again = presenter::quote(message->verb);
        for (const std::string& field : message->fields) again += " " + presenter::quote(field);
        const auto reparsed = presenter::parseLine(again);
        check(reparsed && reparsed->verb == message->verb && reparsed->fields == message->fields,
              "a quoted message parses differently");
        interpret(*message);
    }
    return 0;
}
