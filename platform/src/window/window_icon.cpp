// Icons: resource icons of a resource module, icons taken from .ico files, and the
// class icon of a window class (mirrored to the presenters of that class's windows).
#include <fstream>
#include <vector>

#include "protocol_text.h"
#include "window_state.h"

namespace platform {
namespace window_detail {
namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

uint32_t little(const unsigned char* p, int bytes) {
    uint32_t v = 0;
    // This reads `bytes` bytes little-endian: {0x01,0x02} with 2 bytes gives 0x0201.
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// An .ico file: header (reserved 0, type 1, count), then 16-byte entries whose image
// data must lie inside the file.
bool usableIcoEntry(const std::string& file, int index) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The header is 6 bytes: reserved must be 0 and type must be 1.
    if (data.size() < 6 || little(&data[0], 2) != 0 || little(&data[2], 2) != 1)
        return false;
    const uint32_t count = little(&data[4], 2);
    if (index < 0 || static_cast<uint32_t>(index) >= count)
        return false;
    // Entries start after the header, so index 1 begins at byte 22 and needs 38 bytes in the file.
    const size_t entry = 6 + 16 * static_cast<size_t>(index);
    if (data.size() < entry + 16)
        return false;
    const uint32_t size = little(&data[entry + 8], 4);
    const uint32_t offset = little(&data[entry + 12], 4);
    // The image must start after its own entry. The 64-bit sum keeps a huge offset plus size from
    // wrapping past the file size check.
    return size > 0 && offset >= entry + 16 && static_cast<uint64_t>(offset) + size <= data.size();
}

HICON newIcon(const std::string& file, bool shared) {
    WindowState& s = state();
    // Handles come from a counter that starts at 0x20000 and steps by 4. The caller holds the
    // lock.
    HICON icon = reinterpret_cast<HICON>(s.nextIcon);
    s.nextIcon += 4;
    s.icons[icon] = std::make_unique<IconRecord>(IconRecord{file, shared});
    return icon;
}

}  // namespace
}  // namespace window_detail

using namespace window_detail;

HICON loadIcon(HINSTANCE instance, int iconId) {
    if (instance == nullptr)
        return nullptr;
    for (size_t i = 0; i < instance->iconCount; ++i) {
        if (instance->icons[i].id != iconId)
            continue;
        const std::string file = std::string(instance->iconFolder != nullptr ? instance->iconFolder : "") +
                                 instance->icons[i].file;
        // Only the file's first entry is checked for a resource icon.
        if (!usableIcoEntry(file, 0))
            return nullptr;
        Guard g(lock());
        auto& shared = state().sharedIcons;
        auto it = shared.find(file);
        // Resource icons are cached per file path, so loading the same file again returns the same
        // handle.
        if (it != shared.end())
            return it->second;
        return shared[file] = newIcon(file, true);
    }
    return nullptr;
}

uint32_t extractIconEx(const std::string& file, int index, HICON* large, HICON* small, uint32_t count) {
    if (count == 0 || (large == nullptr && small == nullptr) || !usableIcoEntry(file, index))
        return 0;
    Guard g(lock());
    if (large != nullptr)
        *large = newIcon(file, false);
    if (small != nullptr)
        *small = newIcon(file, false);
    return 1;
}

bool destroyIcon(HICON icon) {
    Guard g(lock());
    auto& icons = state().icons;
    auto it = icons.find(icon);
    if (it == icons.end())
        return false;
    // Shared icons stay in the table, but the call still reports success.
    if (!it->second->shared)
        icons.erase(it);
    return true;
}

std::string iconFile(HICON icon) {
    Guard g(lock());
    auto& icons = state().icons;
    auto it = icons.find(icon);
    return it != icons.end() ? it->second->file : std::string();
}

intptr_t getClassLongPtr(HWND window, int index) {
    Guard g(lock());
    WindowRecord* r = record(window);
    if (r == nullptr)
        return 0;
    auto it = state().classIcons.find(r->className);
    if (it == state().classIcons.end())
        return 0;
    // GCLP_HICON reads the big icon, GCLP_HICONSM the small one, and any other index gives 0.
    return index == GCLP_HICON ? it->second.first : index == GCLP_HICONSM ? it->second.second : 0;
}

intptr_t setClassLongPtr(HWND window, int index, intptr_t value) {
    Guard g(lock());
    WindowRecord* r = record(window);
    if (r == nullptr || (index != GCLP_HICON && index != GCLP_HICONSM))
        return 0;
    // The class entry is created on first set, with both icons 0.
    auto& icons = state().classIcons[r->className];
    intptr_t& slot = index == GCLP_HICON ? icons.first : icons.second;
    const intptr_t old = slot;
    slot = value;
    const intptr_t shown = icons.second != 0 ? icons.second : icons.first;
    // iconFile takes the lock again, which the recursive mutex allows. An unknown handle gives an
    // empty file name.
    const std::string file = iconFile(reinterpret_cast<HICON>(shown));
    // Every shown window of the class changes its icon.
    for (auto& [handle, w] : state().windows) {
        // Only top-level windows of the class get the new ICON 0 line. The small icon is preferred
        // when it is set.
        if (w->parent == nullptr && w->className == r->className)
            mirror(handle, "ICON 0 " + quote(file));
    }
    return old;
}

}  // namespace platform
