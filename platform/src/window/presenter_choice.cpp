// Which presenter shows a window: the script, the presenter program, or none.
#include <unistd.h>

#include <atomic>

#include "platform/process.h"
#include "platform/window_script.h"
#include "presenter.h"
#include "window_state.h"

namespace platform {
namespace window_detail {
namespace {

// Filled by setPresenterFolders; while null, findPresenterProgram searches no folder and reports
// "any known folder".
std::atomic<PresenterFolders> g_folders{nullptr};
// Milliseconds show() waits for READY, changed by setPresenterReadyTimeout; atomics let these
// setters run on any thread.
std::atomic<int> g_readyTimeoutMs{10000};
std::atomic<ModalTimeout> g_modalTimeout{nullptr};

// Control ids: the low half of WM_COMMAND's first parameter; -1 for unaddressed controls.
constexpr long MIN_ID = -1, MAX_ID = 0xFFFF;

bool within(long value, long low, long high) {
    return value >= low && value <= high;
}

constexpr const char* PROGRAM = "tesmar-dialog";

bool isSet(const char* name) {
    const auto value = getEnv(name);
    return value && !value->empty();
}

}  // namespace

int presenterReadyTimeoutMs() {
    return g_readyTimeoutMs.load();
}

uint32_t modalTimeoutMs() {
    const ModalTimeout timeout = g_modalTimeout.load();
    // A zero from the callback, like no callback, means DEFAULT_MODAL_TIMEOUT_MS.
    const uint32_t ms = timeout != nullptr ? timeout() : 0;
    return ms != 0 ? ms : DEFAULT_MODAL_TIMEOUT_MS;
}

bool numbersInRange(const PresenterEvent& e) {
    // Each kind is checked only on the numbers its protocol line fills: Ready on position and a
    // size of 0 to 32767, Moved on position, Check and Active on a state of 0 or 1 (Check also on
    // its id), and Text, Command and Result on an id from -1 to 0xFFFF. Close and Ended carry none
    // and pass. For example, a Check event with state 2 fails.
    switch (e.kind) {
        case PresenterEvent::Ready:
            return within(e.x, MIN_COORDINATE, MAX_COORDINATE) &&
                   within(e.y, MIN_COORDINATE, MAX_COORDINATE) && within(e.width, 0, MAX_COORDINATE) &&
                   within(e.height, 0, MAX_COORDINATE);
        case PresenterEvent::Moved:
            return within(e.x, MIN_COORDINATE, MAX_COORDINATE) && within(e.y, MIN_COORDINATE, MAX_COORDINATE);
        case PresenterEvent::Check:
            return within(e.id, MIN_ID, MAX_ID) && within(e.x, 0, 1);
        case PresenterEvent::Active:
            return within(e.x, 0, 1);
        case PresenterEvent::Text:
        case PresenterEvent::Command:
        case PresenterEvent::Result:
            return within(e.id, MIN_ID, MAX_ID);
        default:
            return true;
    }
}

std::string findPresenterProgram(std::string* why) {
    // A set helper variable decides alone: if it does not name an executable, no folder is
    // searched and the call fails.
    if (const auto helper = getEnv("TESMAR_DIALOG_HELPER"); helper && !helper->empty()) {
        if (::access(helper->c_str(), X_OK) == 0)
            return *helper;
        *why = "TESMAR_DIALOG_HELPER names " + *helper + ", which is not an executable program";
        return {};
    }
    std::string first, second;
    if (PresenterFolders folders = g_folders.load())
        folders(&first, &second);
    std::string searched;
    for (std::string folder : {first, second}) {
        if (folder.empty())
            continue;
        // Adds the separator only when missing, so "/opt/t" and "/opt/t/" both give
        // "/opt/t/tesmar-dialog"; empty folders are skipped and left out of the searched list in
        // the reason.
        if (folder.back() != PATH_SEPARATOR)
            folder += PATH_SEPARATOR;
        const std::string candidate = folder + PROGRAM;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        searched += (searched.empty() ? "" : ", ") + folder;
    }
    *why = std::string("the presenter program ") + PROGRAM + " is not in " +
           (searched.empty() ? "any known folder" : searched);
    return {};
}

std::unique_ptr<Presenter> choosePresenter(const PresenterSubject& subject, std::string* why) {
    // A dialog script is used even when a display exists, and it needs no presenter program.
    if (isSet("TESMAR_DIALOG_SCRIPT"))
        return makeScriptPresenter(subject, why);
    if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY")) {
        *why = "there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set) and no dialog script";
        return nullptr;
    }
    const std::string program = findPresenterProgram(why);
    if (program.empty())
        return nullptr;
    return makeProcessPresenter(program, why);
}

}  // namespace window_detail

// Answers as choosePresenter would, in the same order, without starting anything; `why` may be
// null and is written only when windows cannot be shown.
bool windowsCanBeShown(std::string* why) {
    std::string reason;
    bool possible = true;
    if (window_detail::isSet("TESMAR_DIALOG_SCRIPT")) {
        possible = true;
    } else if (!window_detail::isSet("DISPLAY") && !window_detail::isSet("WAYLAND_DISPLAY")) {
        reason = "there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set) and no dialog script";
        possible = false;
    } else {
        possible = !window_detail::findPresenterProgram(&reason).empty();
    }
    if (!possible && why != nullptr)
        *why = reason;
    return possible;
}

void setPresenterFolders(PresenterFolders folders) {
    window_detail::g_folders.store(folders);
}

void setModalTimeout(ModalTimeout timeout) {
    window_detail::g_modalTimeout.store(timeout);
}

void setPresenterReadyTimeout(int milliseconds) {
    window_detail::g_readyTimeoutMs.store(milliseconds);
}

}  // namespace platform
