// A message box: icon, text and the buttons the MB_* flags ask for. The answer
// goes back once as RESULT; the module then ends the window with DESTROY.
#pragma once

#include <wx/bitmap.h>
#include <wx/button.h>

#include <vector>

#include "message_box_kind.h"
#include "presenter_window.h"

namespace presenter {

class MessageBoxWindow : public PresenterWindow {
public:
    MessageBoxWindow(uint32_t flags, const wxString& caption, const wxString& text, const wxFont& font);

    void setControlText(int id, const wxString& text) override;

protected:
    void prepareShow() override;

private:
    void answer(int id);
    void layout();
    void onPaint();
    void onCharHook(wxKeyEvent& event);
    void onClose(wxCloseEvent& event);

    MessageBoxKind kind_;
    wxString text_;
    wxBitmap icon_;
    wxRect textRect_;
    wxPoint iconPos_;
    std::vector<wxButton*> buttons_;
    bool answered_ = false;
};

} // namespace presenter
