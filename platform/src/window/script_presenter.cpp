// The scripted presenter (format in platform/window_script.h).
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/process.h"
#include "platform/window.h"
#include "platform/window_script.h"
#include "presenter.h"
#include "protocol_text.h"
#include "window_state.h"

namespace platform::window_detail {
namespace {

// One scripted step. verb names it, a and b hold its numeric arguments (control id, check state,
// coordinates, command id, result or milliseconds), and text holds the typed text or the key name.
struct Action {
    std::string verb;
    long a = 0, b = 0;
    std::string text;
};

// A block is opened by a dialog or msgbox line and holds the actions that follow it up to the next
// block line. It matches a message box, any template ("*"), or exactly templateId.
struct Block {
    bool messageBox = false;
    bool anyTemplate = false;
    int templateId = 0;
    std::vector<Action> actions;
};

// cursor indexes the next block to hand out. record collects every protocol line sent or received,
// and it survives reloads.
struct ScriptState {
    std::string path;  // the file the blocks came from
    bool loaded = false;
    std::vector<Block> blocks;
    size_t cursor = 0;
    std::string record;
};

// Guards g_script and everything reached through script(), including record.
std::mutex g_scriptLock;
ScriptState* g_script = nullptr;  // freed by shutdownScript

// Creates the state on first use; callers must hold g_scriptLock.
ScriptState& script() {
    if (g_script == nullptr)
        g_script = new ScriptState;
    return *g_script;
}

void appendRecord(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_scriptLock);
    script().record += line + "\n";
    // When the record variable names a non-empty path, each line is also appended to that file,
    // which is opened and closed for every line.
    if (auto file = getEnv("TESMAR_DIALOG_RECORD"); file && !file->empty()) {
        if (FILE* f = std::fopen(file->c_str(), "a")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }
}

// "type <id> <text>" keeps the raw rest of the line as the text.
bool parseAction(const std::string& line, Action* action) {
    std::vector<std::string> words;
    if (!splitLine(line, &words) || words.empty())
        return false;
    action->verb = words[0];
    const std::string& v = words[0];
    auto num = [&](size_t i, long* out) { return i < words.size() && parseNumber(words[i], out); };
    if (v == "type") {
        if (!num(1, &action->a))
            return false;
        const size_t idStart = line.find(words[1]);
        // The text starts one character after the id word, so "type 5 a  b" keeps the inner
        // spacing "a  b"; only trailing spaces and carriage returns are trimmed below.
        const size_t textStart = idStart + words[1].size() + 1;
        action->text = textStart < line.size() ? line.substr(textStart) : std::string();
        while (!action->text.empty() && (action->text.back() == '\r' || action->text.back() == ' '))
            action->text.pop_back();
        return true;
    }
    if (v == "check" || v == "move")
        return num(1, &action->a) && num(2, &action->b);
    if (v == "press" || v == "result" || v == "sleep")
        return num(1, &action->a);
    if (v == "key") {
        // Only these two key names are accepted; fill maps them to IDOK and IDCANCEL.
        if (words.size() < 2 || (words[1] != "enter" && words[1] != "escape"))
            return false;
        action->text = words[1];
        return true;
    }
    // These verbs take no arguments; any other verb makes the line not understood.
    return v == "close" || v == "lose-foreground" || v == "gain-foreground";
}

// Reads the script when it is not loaded yet or the variable names another file.
bool loadScript(const std::string& path, std::string* why) {
    ScriptState& s = script();
    if (s.loaded && s.path == path)
        return true;
    // Resetting keeps record, so lines gathered before switching to another script survive, while
    // cursor starts again at the first block.
    s = ScriptState{path, false, {}, 0, s.record};
    std::ifstream in(path);
    if (!in) {
        *why = "the dialog script " + path + " cannot be read";
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        line = line.substr(first);
        // rfind at position 0 is a prefix test.
        if (line.rfind("dialog", 0) == 0 || line.rfind("msgbox", 0) == 0) {
            Block block;
            std::vector<std::string> words;
            splitLine(line, &words);
            long id = 0;
            if (words[0] == "msgbox") {
                block.messageBox = true;
            } else if (words.size() >= 2 && words[1] == "*") {
                block.anyTemplate = true;
            } else if (words.size() >= 2 && parseNumber(words[1], &id)) {
                block.templateId = static_cast<int>(id);
            } else {
                *why = "dialog script line " + std::to_string(number) + " is not understood";
                return false;
            }
            s.blocks.push_back(std::move(block));
            continue;
        }
        Action action;
        // An action line that comes before any block line is an error, as is an unknown verb or
        // bad arguments.
        if (s.blocks.empty() || !parseAction(line, &action)) {
            *why = "dialog script line " + std::to_string(number) + " is not understood";
            return false;
        }
        s.blocks.back().actions.push_back(std::move(action));
    }
    // loaded is set only after the whole file parsed, so a failed load is retried on the next
    // call.
    s.loaded = true;
    return true;
}

class ScriptPresenter : public Presenter {
  public:
    // Plays one block's actions, in order, as presenter events, and records every line in both
    // directions.
    explicit ScriptPresenter(Block block) : m_block(std::move(block)) {}
    ~ScriptPresenter() override {
        // Typed texts may hold PINs, so they are zeroed before the block is freed.
        for (auto& a : m_block.actions)
            wipe(a.text);
    }

    // The description is only recorded and mined for styles and limits; the window counts as ready
    // at once.
    bool show(const std::vector<std::string>& description, PresenterEvent* ready, std::string*) override {
        for (const auto& line : description)
            send(line);
        *ready = PresenterEvent{};
        ready->kind = PresenterEvent::Ready;
        return true;
    }

    void send(const std::string& line) override {
        if (m_finished)
            return;
        // Remember styles and limits: typing obeys them as in the real presenter.
        std::vector<std::string> w;
        if (splitLine(line, &w) && w.size() >= 3) {
            long id = 0;
            // A CONTROL line's fourth word is read as a hexadecimal style; fill uses it for
            // ES_NUMBER and ES_PASSWORD.
            if (w[0] == "CONTROL" && w.size() >= 4 && parseNumber(w[1], &id)) {
                m_style[id] = static_cast<uint32_t>(std::strtoul(w[3].c_str(), nullptr, 16));
            } else if (w[0] == "LIMIT" && parseNumber(w[1], &id)) {
                long n = 0;
                if (parseNumber(w[2], &n))
                    m_limit[id] = n;
            }
        }
        appendRecord(line);
    }

    bool next(PresenterEvent* event, int timeoutMs) override {
        *event = PresenterEvent{};
        // Sleep actions are carried out here and produce no event; every other action yields
        // exactly one event per call.
        while (m_next < m_block.actions.size()) {
            const Action& a = m_block.actions[m_next++];
            if (a.verb == "sleep") {
                sleepMs(static_cast<uint32_t>(a.a));
                continue;
            }
            fill(a, event);
            return true;
        }
        // The modeless pump polls with a zero timeout and stops on false.
        if (timeoutMs == 0)
            return false;  // a modeless window stays as it is
        // A modal run waits: nothing more will come.
        if (!m_exhaustedNoted)
            appendRecord("< (script has no more actions)");
        // The note is recorded only once, however often a modal loop keeps asking.
        m_exhaustedNoted = true;
        return true;  // Ended
    }

    void finish() override {
        if (m_finished)
            return;
        // DESTROY goes through send before m_finished is set, because send drops lines once
        // finished; later calls do nothing.
        send("DESTROY");
        m_finished = true;
    }

  private:
    void fill(const Action& a, PresenterEvent* e) {
        const std::string& v = a.verb;
        if (v == "type") {
            e->kind = PresenterEvent::Text;
            e->id = a.a;
            // A control with no CONTROL line seen has style 0: no filtering and no masking.
            const uint32_t style = m_style.count(a.a) ? m_style[a.a] : 0;
            for (char c : a.text) {
                // With ES_NUMBER, non-digits are skipped: "12a3" becomes "123".
                if ((style & ES_NUMBER) != 0 && (c < '0' || c > '9'))
                    continue;
                e->text += c;
            }
            // The limit is applied after filtering, and a limit of 0 or less means none. For
            // example, limit 4 turns "123456" into "1234".
            if (m_limit.count(a.a) && m_limit[a.a] > 0 &&
                e->text.size() > static_cast<size_t>(m_limit[a.a])) {
                e->text.resize(static_cast<size_t>(m_limit[a.a]));
            }
            // A password field records only the length, never the typed characters.
            if ((style & ES_PASSWORD) != 0) {
                appendRecord("< TEXT " + std::to_string(a.a) + " (" + std::to_string(e->text.size()) +
                             " characters)");
            } else {
                appendRecord("< TEXT " + std::to_string(a.a) + " " + quote(e->text));
            }
        } else if (v == "check") {
            e->kind = PresenterEvent::Check;
            e->id = a.a;
            e->x = a.b;
            appendRecord("< CHECK " + std::to_string(a.a) + " " + std::to_string(a.b));
        } else if (v == "press" || v == "key") {
            e->kind = PresenterEvent::Command;
            e->id = v == "press" ? a.a : static_cast<long>(a.text == "enter" ? IDOK : IDCANCEL);
            appendRecord("< COMMAND " + std::to_string(e->id));
        } else if (v == "close") {
            e->kind = PresenterEvent::Close;
            appendRecord("< CLOSE");
        } else if (v == "move") {
            e->kind = PresenterEvent::Moved;
            e->x = a.a;
            e->y = a.b;
            appendRecord("< MOVED " + std::to_string(a.a) + " " + std::to_string(a.b));
        } else if (v == "result") {
            e->kind = PresenterEvent::Result;
            e->id = a.a;
            appendRecord("< RESULT " + std::to_string(a.a));
        } else {  // lose-foreground, gain-foreground
            e->kind = PresenterEvent::Active;
            e->x = v == "gain-foreground" ? 1 : 0;
            appendRecord(e->x != 0 ? "< ACTIVE 1" : "< ACTIVE 0");
        }
    }

    Block m_block;
    size_t m_next = 0;
    bool m_finished = false;
    bool m_exhaustedNoted = false;
    std::map<long, uint32_t> m_style;
    std::map<long, long> m_limit;
};

}  // namespace

// Each call takes the next block in script order under the lock, and that block is used up whether
// or not it matches the subject.
std::unique_ptr<Presenter> makeScriptPresenter(const PresenterSubject& subject, std::string* why) {
    const auto path = getEnv("TESMAR_DIALOG_SCRIPT");
    Block block;
    {
        std::lock_guard<std::mutex> lock(g_scriptLock);
        if (!loadScript(*path, why))
            return nullptr;
        ScriptState& s = script();
        const std::string shown =
            subject.messageBox ? "a message box" : "template " + std::to_string(subject.templateId);
        if (s.cursor >= s.blocks.size()) {
            *why = "the dialog script has no block left for " + shown;
            return nullptr;
        }
        // The cursor advances before the match check, so a mismatched block is not offered again.
        block = s.blocks[s.cursor++];
        const bool matches =
            subject.messageBox
                ? block.messageBox
                : !block.messageBox && (block.anyTemplate || block.templateId == subject.templateId);
        if (!matches) {
            *why = "the dialog script expects " +
                   (block.messageBox ? std::string("a message box")
                                     : "template " + std::to_string(block.templateId)) +
                   ", shown is " + shown;
            // This copy of the block is discarded, so its texts are zeroed first.
            for (auto& a : block.actions)
                wipe(a.text);
            return nullptr;
        }
    }
    return std::make_unique<ScriptPresenter>(std::move(block));
}

// Frees the state, including record; the next script() call starts empty and unloaded.
void shutdownScript() {
    std::lock_guard<std::mutex> lock(g_scriptLock);
    delete g_script;
    g_script = nullptr;
}

}  // namespace platform::window_detail

namespace platform {

// Returns a copy of every line recorded since the last reset.
std::string dialogScriptRecord() {
    std::lock_guard<std::mutex> lock(window_detail::g_scriptLock);
    return window_detail::script().record;
}

void resetDialogScript() {
    window_detail::shutdownScript();
}

}  // namespace platform
