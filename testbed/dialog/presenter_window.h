// The top-level window the program shows for the module: the parts shared by
// a dialog template and a message box (position, top-most, foreground,
// READY and MOVED, the window icon). The module requests that only make sense
// for one of the two are virtual and ignored by default.
#pragma once

#include <wx/dialog.h>
#include <wx/font.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include <optional>

#include "dialog_units.h"

namespace presenter {

class PresenterWindow : public wxDialog {
public:
    PresenterWindow(const wxString& caption, long style, const wxFont& font);

    virtual void setControlText(int id, const wxString& text);
    virtual void setCheck(int id, bool on);
    virtual void setLimit(int id, int count);
    virtual void enableControl(int id, bool on);
    virtual void focusControl(int id);
    virtual void setControlIcon(int id, const wxString& file);

    void setWindowIcon(const wxString& file);
    // Shows the window at the screen position, or centred without one.
    void showAt(std::optional<wxPoint> where);
    void moveTo(const wxPoint& where);
    void setTopmost(bool on);
    void bringToForeground();

    const BaseUnits& units() const { return units_; }

protected:
    int toPixelsX(int du) const { return duToPixelsX(du, units_); }
    int toPixelsY(int du) const { return duToPixelsY(du, units_); }
    // Called once before the first show: the place to size the window and
    // put the keyboard focus on the first control.
    virtual void prepareShow() {}

    wxPanel* panel_;

private:
    void onMove(wxMoveEvent& event);
    void onActivate(wxActivateEvent& event);
    void onPanelPainted();

    BaseUnits units_;
    wxTimer readyTimer_;
    bool shown_ = false;
    bool ready_ = false;
    bool active_ = false;
    wxPoint lastReported_;
};

// Base units of the font: its average character width and character height.
BaseUnits measureBaseUnits(wxWindow* window, const wxFont& font);

// The template font: the named face when the system has it, else the
// system's sans-serif face, at the given size in points.
wxFont templateFont(const wxString& face, int points);

} // namespace presenter
