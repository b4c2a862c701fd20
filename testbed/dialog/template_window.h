// A dialog drawn from a template: the module sends the controls one by one
// with their places in dialog units. Push buttons, check boxes and edits are
// native controls; texts, value fields, frames and icons are painted by the
// window. User actions go back as TEXT, CHECK, COMMAND and CLOSE; the window
// never closes on its own, the module decides with DESTROY.
#pragma once

#include <wx/bitmap.h>

#include <string>
#include <vector>

#include "control_kind.h"
#include "presenter_window.h"

namespace presenter {

struct TemplateControl {
    int id = 0;
    ControlTraits traits;
    wxRect rect; // pixels in the client area
    wxString text;
    bool enabled = true;
    wxWindow* native = nullptr; // button, check box or edit
    wxBitmap image;             // icon controls
};

class TemplateWindow : public PresenterWindow {
public:
    TemplateWindow(int templateId, int cx, int cy, uint32_t style, const wxString& caption, const wxFont& font);

    void addControl(int id, const std::string& windowClass, uint32_t style, int x, int y, int cx, int cy,
                    const wxString& text);

    void setControlText(int id, const wxString& text) override;
    void setCheck(int id, bool on) override;
    void setLimit(int id, int count) override;
    void enableControl(int id, bool on) override;
    void focusControl(int id) override;
    void setControlIcon(int id, const wxString& file) override;

    int templateId() const { return templateId_; }

protected:
    void prepareShow() override;

private:
    TemplateControl* find(int id);
    void createNative(TemplateControl& control);
    void refresh(const TemplateControl& control);
    void onPaint();
    void onCharHook(wxKeyEvent& event);
    void onClose(wxCloseEvent& event);
    void pressButton(int id);
    void onEditText(TemplateControl& control);

    int templateId_;
    wxSize clientSize_;
    std::vector<TemplateControl> controls_;
    bool focusSet_ = false;
};

} // namespace presenter
