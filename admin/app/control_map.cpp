// For the window tests: when TESMAR_ADMIN_CONTROL_MAP names a file, the main window
// writes the screen position of its controls there whenever a page comes up, so that a
// test can click them like a user. Nothing is written otherwise.
#include <wx/filename.h>

#include <cstdio>
#include <cstdlib>

#include "app/main_frame.h"

namespace Kolmara {

namespace {
void writeCentre(FILE* out, const char* name, const wxWindow* window) {
    if (!window || !window->IsShownOnScreen()) return;
    const wxRect rect = window->GetScreenRect();
    std::fprintf(out, "%s %d %d\n", name, rect.x + rect.width / 2, rect.y + rect.height / 2);
}
}  // namespace

void MainFrame::writeControlMap() {
    const char* path = std::getenv("TESMAR_ADMIN_CONTROL_MAP");
    if (!path || !*path) return;
    const std::string temporary = std::string(path) + ".new";
    FILE* out = std::fopen(temporary.c_str(), "w");
    if (!out) return;
    std::fprintf(out, "page %d\n", m_book->GetSelection());
    // The tabs: the middle of each run of positions on which the tab strip answers a page.
    bool tabsFound = false;
    for (int y = 2; y < 40 && !tabsFound; y += 4) {
        int first = -1, page = wxNOT_FOUND;
        for (int x = 0; x <= m_book->GetSize().x; ++x) {
            const int hit = x < m_book->GetSize().x ? m_book->HitTest(wxPoint(x, y)) : wxNOT_FOUND;
            if (hit == page) continue;
            if (page != wxNOT_FOUND) {
                const wxPoint centre = m_book->ClientToScreen(wxPoint((first + x - 1) / 2, y));
                std::fprintf(out, "tab%d %d %d\n", page, centre.x, centre.y);
                tabsFound = true;
            }
            page = hit;
            first = x;
        }
    }
    const struct {
        const char* name;
        int id;
    } buttons[] = {{"refresh", ID_READERS_REFRESH}, {"module_open", ID_MODULE_OPEN},
                   {"minidriver_open", ID_MINIDRIVER_OPEN}, {"ok", ID_OK}, {"apply", ID_APPLY},
                   {"cancel", ID_CANCEL}, {"install", ID_INSTALL_SERVICE}, {"restart", ID_RESTART_SERVICE}};
    for (const auto& button : buttons) writeCentre(out, button.name, FindWindow(button.id));
    writeCentre(out, "any_reader", m_anyReader);
    writeCentre(out, "chosen_readers", m_chosenReaders);
    writeCentre(out, "module_logging", m_moduleLogging);
    writeCentre(out, "minidriver_logging", m_minidriverLogging);
    writeCentre(out, "clean_certs", m_cleanCerts);
    writeCentre(out, "dialogs_on_top", m_dialogsOnTop);
    writeCentre(out, "language", m_language);
    if (m_readerList->IsShownOnScreen()) {
        for (long item = 0; item < m_readerList->GetItemCount(); ++item) {
            wxRect rect;
            if (!m_readerList->GetItemRect(item, rect)) continue;
            // The row's picture: its first 16 pixels.
            const wxPoint picture = m_readerList->ClientToScreen(rect.GetPosition() + wxPoint(8, rect.height / 2));
            std::fprintf(out, "row %d %d %s\n", picture.x, picture.y,
                         static_cast<const char*>(m_readerList->GetItemText(item).utf8_str()));
        }
    }
    std::fclose(out);
    std::rename(temporary.c_str(), path);
}

}  // namespace Kolmara
