// A presenter shows one top-level window to the user and reports what the user does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::window_detail {

// Screen coordinates and sizes in pixels as window systems bound them (16-bit signed);
// positions and sizes outside are refused from a presenter and clamped from callers.
constexpr long MIN_COORDINATE = -32768, MAX_COORDINATE = 32767;

struct PresenterEvent {
    enum Kind { Ready, Text, Check, Command, Close, Moved, Result, Active, Ended };
    Kind kind = Ended;
    long id = 0;
    long x = 0, y = 0, width = 0, height = 0;
    std::string text;  // Text: the edit's whole text (wiped by the receiver)
};

// What is being shown, for matching a script block and for the record.
struct PresenterSubject {
    bool messageBox = false;
    int templateId = 0;
};

class Presenter {
  public:
    virtual ~Presenter() = default;
    // Sends the description (protocol lines up to and including SHOW) and waits for
    // READY. False with a reason when the window could not be shown.
    virtual bool show(const std::vector<std::string>& description, PresenterEvent* ready,
                      std::string* why) = 0;
    // One protocol line to the presenter; ignored once it has ended.
    virtual void send(const std::string& line) = 0;
    // The next user event; waits at most `timeoutMs` (negative: until one comes; 0 only
    // looks). False when none came in time. Ended: the presenter is gone (or has no more
    // to say).
    virtual bool next(PresenterEvent* event, int timeoutMs) = 0;
    // DESTROY; waits a bounded time for the presenter to end.
    virtual void finish() = 0;
};

// The presenter for a new window: the script (TESMAR_DIALOG_SCRIPT), else the program
// when a display exists; none with the reason when the window cannot be shown.
std::unique_ptr<Presenter> choosePresenter(const PresenterSubject& subject, std::string* why);

std::unique_ptr<Presenter> makeScriptPresenter(const PresenterSubject& subject, std::string* why);
std::unique_ptr<Presenter> makeProcessPresenter(const std::string& program, std::string* why);
// The presenter program: TESMAR_DIALOG_HELPER, else `tesmar-dialog` in the configured folders.
std::string findPresenterProgram(std::string* why);
// How long the program may take to answer READY.
int presenterReadyTimeoutMs();
// How long a modal run waits for the next report of a shown window (setModalTimeout).
uint32_t modalTimeoutMs();
// Whether every number of `event` lies in the range the protocol allows (positions and
// sizes a screen can have, control ids, 0 or 1 for states); a presenter's numbers are
// checked before the layer computes with them.
bool numbersInRange(const PresenterEvent& event);

}  // namespace platform::window_detail
