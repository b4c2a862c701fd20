/*
 * Reads a window's text, capped at `most` characters unless `most` is zero, into the wrapped
 * VString by replacing or appending, and returns the stored text or null.
 */
#include "ui/vwindow_string.h"

#include <vector>

const char* VWindowString::read(platform::HWND window, size_t most, bool append) {
    size_t length = static_cast<size_t>(platform::getWindowTextLength(window));
    if (most != 0 && length > most)
        length = most;
    // With empty text, replacing clears the string and appending keeps it; both return null.
    if (length == 0) {
        if (!append)
            m_string.clear();
        return nullptr;
    }
    std::vector<char> buffer(length + 1, '\0');
    platform::getWindowText(window, buffer.data(), static_cast<int>(length + 1));
    const bool ok = append ? m_string.append(buffer.data()) : m_string.assign(buffer.data());
    return ok ? m_string.text() : nullptr;
}
