// What the module's dialogs share: the PIN kind names, the dialog icon from InstallDir,
// the position memory in the user settings, the top-most option, the foreground keeper
// and the opening and closing steps built from them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/window.h"
#include "ui/vmemory_block.h"

// Name shown for a PIN kind of the PIN descriptor.
const char* pinKindName(uint32_t kind);

// The small icon of InstallDir + name + ".ico"; null when there is none.
platform::HICON loadDialogIcon(const char* name);

// Position memory below the user's client key: "<key>\X" and "<key>\Y".
void restoreDialogPosition(platform::HWND dialog, const char* key);
void storeDialogPosition(platform::HWND dialog, const char* key);

// Raises the dialog into the top-most band when "MakeDialogsStayOnTop" is set.
void raiseWhenStayOnTop(platform::HWND dialog);

// Drops every keyboard message already queued for the thread.
void discardQueuedKeys();

// The text of an edit as typed, into a block that is wiped when freed.
void readSecretText(platform::HWND dialog, int id, VMemoryBlock& out);
// Empties edit `id` and gives it the focus.
void clearAndFocus(platform::HWND dialog, int id);

// A thread that keeps pulling the dialog to the foreground every 100 ms until stopped.
class ForegroundKeeper {
  public:
    ForegroundKeeper() = default;
    ~ForegroundKeeper() { stop(); }
    ForegroundKeeper(const ForegroundKeeper&) = delete;
    ForegroundKeeper& operator=(const ForegroundKeeper&) = delete;

    void start(platform::HWND dialog);
    // Clears the keeper flag and waits until the thread has ended.
    void stop();
    bool running() const { return m_thread.joinable(); }

  private:
    void run(platform::HWND dialog);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_keep = false;
    std::thread m_thread;
};

struct DialogTraits {
    const char* positionKey;  // null: the dialog stays where it is placed (centred)
    const char* iconName;
    bool topmost;
    bool foregroundKeeper;
    bool discardKeys;
};

// The opening steps (icon; after the texts and controls: position, key discarding,
// foreground keeper, top-most) and the closing steps (position, icon, keeper).
class DialogSteps {
  public:
    explicit DialogSteps(const DialogTraits& traits) : m_traits(traits) {}
    ~DialogSteps();
    DialogSteps(const DialogSteps&) = delete;
    DialogSteps& operator=(const DialogSteps&) = delete;

    void setIcon(platform::HWND dialog);
    void afterControls(platform::HWND dialog);
    void closing(platform::HWND dialog);

    const ForegroundKeeper& keeper() const { return m_keeper; }

  private:
    DialogTraits m_traits;
    platform::HICON m_icon = nullptr;
    ForegroundKeeper m_keeper;
};

// printf into a std::string.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
