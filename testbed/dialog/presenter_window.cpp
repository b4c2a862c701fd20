/*
 * Provides the window base shared by template dialogs and message boxes, together with its reports
 * to the module. showAt runs once: it lets the subclass size itself, places or centres the window,
 * and arms both a paint hook and a one-second timer, and whichever comes first sends READY with
 * the frame rectangle. ready_ holds back ACTIVE and MOVED until then. lastReported_ keeps the last
 * position the module knows, so only moves the module did not cause are reported.
 */
#include "presenter_window.h"

#include <wx/dcclient.h>
#include <wx/fontenum.h>
#include <wx/settings.h>
#include <wx/timer.h>

#include <string>

#include "icon_file.h"
#include "output.h"

namespace presenter {

BaseUnits measureBaseUnits(wxWindow* window, const wxFont& font)
{
    wxClientDC dc(window);
    dc.SetFont(font);
    BaseUnits units;
    // The extent of both alphabets goes to averageCharWidth. Both units are kept at least 1, so
    // dialog-unit conversions never scale by zero.
    const int extent = dc.GetTextExtent("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz").x;
    units.x = std::max(1, averageCharWidth(extent));
    units.y = std::max(1, dc.GetCharHeight());
    return units;
}

wxFont templateFont(const wxString& face, int points)
{
    // A size of 0 or less falls back to 8 points, and an empty or unknown face falls back to the
    // sans-serif family.
    wxFontInfo info(points > 0 ? points : 8);
    if (!face.empty() && wxFontEnumerator::IsValidFacename(face))
        info.FaceName(face);
    else
        info.Family(wxFONTFAMILY_SWISS);
    return wxFont(info);
}

PresenterWindow::PresenterWindow(const wxString& caption, long style, const wxFont& font)
    : wxDialog(nullptr, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, style), readyTimer_(this)
{
    // wxWS_EX_BLOCK_EVENTS stops events from propagating past this top-level dialog.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    panel_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    panel_->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    SetFont(font);
    panel_->SetFont(font);
    units_ = measureBaseUnits(panel_, font);
    Bind(wxEVT_MOVE, &PresenterWindow::onMove, this);
    Bind(wxEVT_ACTIVATE, &PresenterWindow::onActivate, this);
}

void PresenterWindow::setControlText(int, const wxString&) {}
void PresenterWindow::setCheck(int, bool) {}
void PresenterWindow::setLimit(int, int) {}
void PresenterWindow::enableControl(int, bool) {}
void PresenterWindow::focusControl(int) {}
void PresenterWindow::setControlIcon(int, const wxString&) {}

void PresenterWindow::setWindowIcon(const wxString& file)
{
    // An empty name removes the icon; so does a file that cannot be read.
    SetIcons(file.empty() ? wxIconBundle() : loadIconBundle(file));
}

void PresenterWindow::showAt(std::optional<wxPoint> where)
{
    if (shown_)
        return;
    shown_ = true;
    prepareShow();
    if (where) {
        lastReported_ = *where;
        Move(*where);
    } else {
        CentreOnScreen();
        lastReported_ = GetPosition();
    }
    // READY goes out once the window has been drawn, and at the latest after a second.
    panel_->Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
        event.Skip();
        // CallAfter sends READY only after the current paint handling has finished.
        CallAfter([this] { onPanelPainted(); });
    });
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { onPanelPainted(); }, readyTimer_.GetId());
    readyTimer_.StartOnce(1000);
    Show();
    Raise();
}

void PresenterWindow::onPanelPainted()
{
    // The first paint, later paints and the timer all land here; ready_ lets only the first of
    // them report.
    if (ready_)
        return;
    ready_ = true;
    const wxRect r = GetRect();
    lastReported_ = r.GetPosition();
    sendLine("READY " + std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " " +
             std::to_string(r.height));
    // Activation before READY is not heard by the module: tell it now.
    if (active_)
        sendLine("ACTIVE 1");
}

void PresenterWindow::onActivate(wxActivateEvent& event)
{
    event.Skip();
    // Activation events that do not change the state are dropped, so ACTIVE lines only report
    // changes.
    if (event.GetActive() == active_)
        return;
    active_ = event.GetActive();
    if (ready_)
        sendLine(active_ ? "ACTIVE 1" : "ACTIVE 0");
}

void PresenterWindow::moveTo(const wxPoint& where)
{
    lastReported_ = where; // the module knows where it put the window
    Move(where);
}

void PresenterWindow::setTopmost(bool on)
{
    const long style = GetWindowStyleFlag();
    SetWindowStyleFlag(on ? (style | wxSTAY_ON_TOP) : (style & ~wxSTAY_ON_TOP));
}

void PresenterWindow::bringToForeground()
{
    Raise();
}

void PresenterWindow::onMove(wxMoveEvent& event)
{
    event.Skip();
    if (!ready_)
        return;
    const wxPoint pos = GetPosition();
    // Positions the module set itself through SHOW or moveTo already match lastReported_, so they
    // are not echoed back as MOVED.
    if (pos == lastReported_)
        return;
    lastReported_ = pos;
    sendLine("MOVED " + std::to_string(pos.x) + " " + std::to_string(pos.y));
}

} // namespace presenter
