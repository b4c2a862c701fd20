/*
 * Helpers a dialog uses around its life: restoring and storing its screen position in the user
 * settings, loading its small icon from the install folder, dropping queued keys, raising it on
 * top, and a thread that keeps it in the foreground. DialogSteps picks among these from m_traits:
 * afterControls runs the chosen start steps once the controls exist, and closing stores the
 * position, clears and destroys the class icon and stops the keeper. The destructor stops the
 * keeper again and destroys an icon that closing did not release.
 */
#include "ui/dialog_steps.h"

#include <cstdarg>
#include <cstdio>

#include "support/direct_settings.h"
#include "support/konfigurator.h"
#include "support/trace.h"
#include "support/vex_exception.h"

namespace {

// Longest icon path allowed, counting the terminating zero.
constexpr size_t MAX_ICON_PATH = 512;
// How often the keeper checks the foreground window; stop wakes it sooner.
constexpr auto KEEPER_PERIOD = std::chrono::milliseconds(100);

// Reads one coordinate of the position stored under `key`; a failed read, an exception or a stored
// -1 all give 0.
int32_t readCoordinate(const char* key, const char* name) {
    int32_t value = 0;
    try {
        if (getConfiguration(getKonfigurator(), SECTION_USER,
                             {cfgKey(key), cfgKey(name), cfgNumber(&value)}) != 0)
            return 0;
    } catch (const Vex::CException&) {
        return 0;
    }
    return value == -1 ? 0 : value;
}

}  // namespace

// Kinds 1 to 6 map to names in this order; 0 or anything above 6 gives "PIN".
const char* pinKindName(uint32_t kind) {
    static const char* const NAMES[] = {"Signatur-PIN", "Geheimhaltungs-PIN",    "Infobox-PIN", "PIN1",
                                        "PIN2",         "Authentifizierungs-PIN"};
    return kind >= 1 && kind <= 6 ? NAMES[kind - 1] : "PIN";
}

// Folder and name are joined with no separator added. One icon at index 0 is asked for; the large
// one is destroyed and the small one returned, or null on any failure.
platform::HICON loadDialogIcon(const char* name) {
    std::string folder;
    try {
        if (getConfiguration(getKonfigurator(), SECTION_MACHINE, {cfgKey("InstallDir"), cfgText(&folder)}) !=
            0)
            return nullptr;
    } catch (const Vex::CException&) {
        return nullptr;
    }
    const std::string path = folder + name + ".ico";
    if (path.size() + 1 > MAX_ICON_PATH)
        return nullptr;
    platform::HICON large = nullptr, small = nullptr;
    if (platform::extractIconEx(path, 0, &large, &small, 1) != 1)
        return nullptr;
    platform::destroyIcon(large);
    return small;
}

// Moves the dialog only; its size and z-order stay.
void restoreDialogPosition(platform::HWND dialog, const char* key) {
    const int32_t x = readCoordinate(key, "X");
    const int32_t y = readCoordinate(key, "Y");
    platform::setWindowPos(dialog, nullptr, x, y, 0, 0, platform::SWP_NOSIZE | platform::SWP_NOZORDER);
}

// Without a window rectangle nothing is stored; otherwise left and top are written as X and Y.
void storeDialogPosition(platform::HWND dialog, const char* key) {
    platform::RECT rect{};
    if (!platform::getWindowRect(dialog, &rect))
        return;
    try {
        // A failed write only loses the position.
        setConfiguration(getKonfigurator(), SECTION_USER,
                         {cfgKey(key), cfgKey("X"), cfgWriteNumber(&rect.left)});
        setConfiguration(getKonfigurator(), SECTION_USER,
                         {cfgKey(key), cfgKey("Y"), cfgWriteNumber(&rect.top)});
    } catch (const Vex::CException&) {
    }
}

// Does nothing unless the MakeDialogsStayOnTop setting is yes.
void raiseWhenStayOnTop(platform::HWND dialog) {
    if (!isYes("MakeDialogsStayOnTop"))
        return;
    platform::setWindowPos(dialog, platform::HWND_TOPMOST, 0, 0, 0, 0,
                           platform::SWP_NOMOVE | platform::SWP_NOSIZE);
    logText("SetWindowPos HWND_TOPMOST\n", 4, 0);
}

// Removes every pending keyboard message, WM_KEYFIRST to WM_UNICHAR, for all of this thread's
// windows.
void discardQueuedKeys() {
    platform::MSG msg{};
    while (platform::peekMessage(&msg, nullptr, platform::WM_KEYFIRST, platform::WM_UNICHAR,
                                 platform::PM_REMOVE)) {
    }
}

// Leaves `out` empty when the field is empty, the allocation fails or the read gets a different
// length than asked for. Passes length + 1 as the buffer size, counting the terminating zero.
void readSecretText(platform::HWND dialog, int id, VMemoryBlock& out) {
    platform::HWND edit = platform::getDlgItem(dialog, id);
    const int length = platform::getWindowTextLength(edit);
    if (length <= 0 || !out.allocateText(static_cast<size_t>(length))) {
        out.allocate(0);
        return;
    }
    const int read = platform::getWindowText(edit, reinterpret_cast<char*>(out.data()), length + 1);
    if (read != length)
        out.allocate(0);
}

void clearAndFocus(platform::HWND dialog, int id) {
    platform::setDlgItemText(dialog, id, "");
    platform::setFocus(platform::getDlgItem(dialog, id));
}

// Stopping first means at most one keeper thread runs; the flag is set before the thread starts,
// so its loop sees true.
void ForegroundKeeper::start(platform::HWND dialog) {
    stop();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_keep = true;
    }
    m_thread = std::thread([this, dialog] { run(dialog); });
}

// The flag is cleared under the lock before the wake-up, so a waiting thread ends its wait at
// once; without a thread only the flag changes.
void ForegroundKeeper::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_keep = false;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

// Returns at once when DisableForegroundThreads is yes. The lock is released around the window
// calls, and the wait's predicate stops the loop as soon as stop clears the flag.
void ForegroundKeeper::run(platform::HWND dialog) {
    if (isYes("DisableForegroundThreads"))
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_keep) {
        lock.unlock();
        if (platform::getForegroundWindow() != dialog && platform::isWindow(dialog))
            platform::setForegroundWindow(dialog);
        lock.lock();
        m_wake.wait_for(lock, KEEPER_PERIOD, [this] { return !m_keep; });
    }
}

// Covers a dialog whose closing step never ran.
DialogSteps::~DialogSteps() {
    m_keeper.stop();
    if (m_icon != nullptr)
        platform::destroyIcon(m_icon);
}

// When no icon loads, the class icon is set to 0.
void DialogSteps::setIcon(platform::HWND dialog) {
    m_icon = loadDialogIcon(m_traits.iconName);
    platform::setClassLongPtr(dialog, platform::GCLP_HICON, reinterpret_cast<intptr_t>(m_icon));
}

// Order: position, key discard, keeper start, then stay-on-top raise.
void DialogSteps::afterControls(platform::HWND dialog) {
    if (m_traits.positionKey != nullptr)
        restoreDialogPosition(dialog, m_traits.positionKey);
    if (m_traits.discardKeys)
        discardQueuedKeys();
    if (m_traits.foregroundKeeper)
        m_keeper.start(dialog);
    if (m_traits.topmost)
        raiseWhenStayOnTop(dialog);
}

// The position is stored while the window still exists; m_icon is nulled so the destructor does
// not destroy it a second time.
void DialogSteps::closing(platform::HWND dialog) {
    if (m_traits.positionKey != nullptr)
        storeDialogPosition(dialog, m_traits.positionKey);
    platform::setClassLongPtr(dialog, platform::GCLP_HICON, 0);
    if (m_icon != nullptr)
        platform::destroyIcon(m_icon);
    m_icon = nullptr;
    m_keeper.stop();
}

// Output longer than 511 characters is cut there by vsnprintf.
std::string formatText(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}
