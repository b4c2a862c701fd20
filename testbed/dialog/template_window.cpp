/*
 * Builds a dialog from template controls sent one at a time, turning dialog units into pixels and
 * either creating a native widget or leaving the control for onPaint to draw. Controls live in
 * controls_ and are looked up by number through find, so event handlers capture the number rather
 * than a pointer that vector growth could move. User input becomes protocol lines through
 * sendLine, while the set, enable and focus methods apply the module's changes through calls that
 * raise no change events. prepareShow runs before showing to restore the client size and place the
 * first focus unless focusControl already did.
 */
#include "template_window.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcclient.h>
#include <wx/textctrl.h>

#include "icon_file.h"
#include "output.h"
#include "protocol.h"
#include "static_paint.h"

namespace presenter {

namespace {

// Icon controls show the image at the system icon size, whatever the template says.
constexpr int kIconSize = 32;

// WS_CAPTION is compared as a whole, so a style carrying only part of its bits gets no caption;
// the system menu brings the close box with it.
long frameStyle(uint32_t style)
{
    long wxStyle = 0;
    if ((style & WS_CAPTION) == WS_CAPTION)
        wxStyle |= wxCAPTION;
    if (style & WS_SYSMENU)
        wxStyle |= wxSYSTEM_MENU | wxCLOSE_BOX;
    return wxStyle;
}

// Copies exactly the buffer's byte count, so the result holds the UTF-8 bytes that are then quoted
// into the TEXT line.
std::string utf8(const wxString& text)
{
    const wxScopedCharBuffer buffer = text.utf8_str();
    return std::string(buffer.data(), buffer.length());
}

// An empty text counts as digits only, so it is never rewritten.
bool isDigitsOnly(const wxString& text)
{
    for (wxUniChar c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Drops every non-digit, for example "12a-3" gives "123"; a text without digits gives an empty
// string.
wxString digitsOf(const wxString& text)
{
    wxString out;
    for (wxUniChar c : text)
        if (c >= '0' && c <= '9')
            out += c;
    return out;
}

} // namespace

TemplateWindow::TemplateWindow(int templateId, int cx, int cy, uint32_t style, const wxString& caption,
                               const wxFont& font)
    : PresenterWindow(caption, frameStyle(style), font), templateId_(templateId)
{
    // The template size is in dialog units; it is kept in clientSize_ so that prepareShow can
    // apply it again.
    clientSize_ = wxSize(toPixelsX(cx), toPixelsY(cy));
    SetClientSize(clientSize_);
    panel_->SetSize(clientSize_);
    panel_->Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
        event.Skip(); // the base class waits for the first paint too
        onPaint();
    });
    // The char hook sees keys before the focused control, which lets onCharHook map Escape and
    // Enter to buttons.
    Bind(wxEVT_CHAR_HOOK, &TemplateWindow::onCharHook, this);
    Bind(wxEVT_CLOSE_WINDOW, &TemplateWindow::onClose, this);
}

// Returns the first control with that number; later duplicates, such as several statics numbered
// -1, are only reached by loops over controls_.
TemplateControl* TemplateWindow::find(int id)
{
    for (auto& c : controls_)
        if (c.id == id)
            return &c;
    return nullptr;
}

void TemplateWindow::addControl(int id, const std::string& windowClass, uint32_t style, int x, int y, int cx,
                                int cy, const wxString& text)
{
    TemplateControl control;
    control.id = id;
    control.traits = classifyControl(windowClass, style);
    control.rect = wxRect(toPixelsX(x), toPixelsY(y), toPixelsX(cx), toPixelsY(cy));
    control.text = text;
    control.enabled = (style & WS_DISABLED) == 0;
    // Icons ignore the template's cx and cy and take the fixed kIconSize square at the template's
    // position.
    if (control.traits.kind == ControlKind::Icon)
        control.rect.SetSize(wxSize(kIconSize, kIconSize));
    controls_.push_back(control);
    // The native widget is made only after the control sits in the vector, and its handlers
    // capture the number, since a later push_back may move the element.
    createNative(controls_.back());
    // Repaints the whole panel so that a newly painted control shows up.
    panel_->Refresh();
}

void TemplateWindow::createNative(TemplateControl& control)
{
    const int id = control.id;
    switch (control.traits.kind) {
    case ControlKind::PushButton: {
        auto* button = new wxButton(panel_, wxID_ANY, control.text, control.rect.GetPosition(), control.rect.GetSize());
        if (control.traits.defaultButton)
            button->SetDefault();
        button->Bind(wxEVT_BUTTON, [this, id](wxCommandEvent&) { pressButton(id); });
        control.native = button;
        break;
    }
    case ControlKind::CheckBox: {
        auto* box = new wxCheckBox(panel_, wxID_ANY, control.text, control.rect.GetPosition(), control.rect.GetSize());
        const bool autoCheck = control.traits.autoCheck;
        // The box pointer is captured because the widget itself does not move when controls_
        // grows.
        box->Bind(wxEVT_CHECKBOX, [this, id, autoCheck, box](wxCommandEvent&) {
            if (autoCheck) {
                sendLine("CHECK " + std::to_string(id) + (box->GetValue() ? " 1" : " 0"));
            } else {
                // The toolkit has already toggled the box on click; toggling it back leaves the
                // state for the module to set through setCheck.
                box->SetValue(!box->GetValue()); // a plain check box is set by its owner
                sendLine("COMMAND " + std::to_string(id));
            }
        });
        control.native = box;
        break;
    }
    case ControlKind::Edit: {
        long style = wxTE_LEFT;
        if (control.traits.masked)
            style |= wxTE_PASSWORD;
        if (control.traits.readOnly)
            style |= wxTE_READONLY;
        // A digits-only edit starts from the digits of its template text, so "PIN 12" starts as
        // "12".
        const wxString initial = control.traits.digitsOnly ? digitsOf(control.text) : control.text;
        auto* edit = new wxTextCtrl(panel_, wxID_ANY, initial, control.rect.GetPosition(), control.rect.GetSize(), style);
        if (control.traits.digitsOnly) {
            edit->Bind(wxEVT_CHAR, [](wxKeyEvent& event) {
                const wxChar c = event.GetUnicodeKey();
                // WXK_NONE, control characters below 0x20 and DEL pass through, so Backspace, Tab
                // and Enter still work; only printable non-digits stop here.
                if (c != WXK_NONE && c >= 0x20 && c != 0x7F && (c < '0' || c > '9'))
                    return; // refused, as the digits-only edit of the dialog manager does
                event.Skip();
            });
        }
        edit->Bind(wxEVT_TEXT, [this, id](wxCommandEvent&) {
            if (TemplateControl* c = find(id))
                onEditText(*c);
        });
        control.native = edit;
        break;
    }
    default:
        // Painted kinds return before the font and enable steps, so their native stays null;
        // enableControl and focusControl rely on that.
        return; // painted by the window
    }
    control.native->SetFont(panel_->GetFont());
    control.native->Enable(control.enabled);
    if (control.traits.kind == ControlKind::CheckBox) {
        // The toolkit draws its box larger than the template's line; grow the
        // control around the template's middle instead of squeezing the box.
        const int best = control.native->GetBestSize().y;
        // Example: a template height of 13 and a best height of 17 move the top up by 2 and set
        // the height to 17, keeping the middle in place.
        if (best > control.rect.height) {
            control.rect.y -= (best - control.rect.height) / 2;
            control.rect.height = best;
            control.native->SetSize(control.rect);
        }
    }
}

void TemplateWindow::refresh(const TemplateControl& control)
{
    wxRect area = control.rect; // a copy: the painted area stays where the template put it
    // Inflate(2) adds two pixels on each side, so the repainted area also covers lines drawn just
    // outside the rect.
    area.Inflate(2);
    panel_->RefreshRect(area);
}

void TemplateWindow::onEditText(TemplateControl& control)
{
    // Only edits bind wxEVT_TEXT, so native is always a wxTextCtrl here.
    auto* edit = static_cast<wxTextCtrl*>(control.native);
    wxString value = edit->GetValue();
    if (control.traits.digitsOnly && !isDigitsOnly(value)) {
        // Pasted or composed text: keep its digits only.
        value = digitsOf(value);
        // ChangeValue raises no wxEVT_TEXT, so this rewrite does not call onEditText again; the
        // caret is moved to the end because the text got shorter.
        edit->ChangeValue(value);
        edit->SetInsertionPointEnd();
    }
    // Every change of an edit, including each keystroke, sends the whole current value.
    sendLine("TEXT " + std::to_string(control.id) + " " + quote(utf8(value)));
}

void TemplateWindow::pressButton(int id)
{
    // An unknown number is not refused: Escape sends COMMAND 2 even when the template has no
    // control 2; only a known but disabled control is silent.
    if (TemplateControl* c = find(id); c && !c->enabled)
        return;
    sendLine("COMMAND " + std::to_string(id));
}

void TemplateWindow::onCharHook(wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    // Any modifier hands the key back to the toolkit untouched, so Alt+Enter or Shift+Escape do
    // not press buttons here.
    if (event.HasAnyModifiers()) { // Alt+letter access keys and the like: the toolkit's
        event.Skip();
        return;
    }
    if (key == WXK_ESCAPE) {
        pressButton(2);
        return;
    }
    if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
        // A focused push button takes Enter; otherwise the default button, or
        // button 1 when the template marks none.
        int target = 1;
        // The first push button marked default wins; the next loop may still override it.
        for (auto& c : controls_)
            if (c.traits.kind == ControlKind::PushButton && c.traits.defaultButton) {
                target = c.id;
                break;
            }
        wxWindow* focus = wxWindow::FindFocus();
        // A focused push button overrides the default; a focused edit or check box does not, so
        // Enter in an edit presses the default button.
        for (auto& c : controls_)
            if (c.native && c.native == focus && c.traits.kind == ControlKind::PushButton)
                target = c.id;
        pressButton(target);
        return;
    }
    // All other keys go on to the focused control.
    event.Skip();
}

void TemplateWindow::onClose(wxCloseEvent& event)
{
    sendLine("CLOSE");
    // Vetoing keeps the window open until the module answers; when the close cannot be vetoed the
    // window is destroyed at once, after CLOSE has been sent.
    if (event.CanVeto())
        event.Veto(); // the module answers with DESTROY when it agrees
    else
        Destroy();
}

void TemplateWindow::onPaint()
{
    wxPaintDC dc(panel_);
    dc.SetFont(panel_->GetFont());
    // Transparent text background keeps the panel colour behind painted texts.
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    // Controls are drawn in template order, so a later control paints over an earlier one where
    // they overlap.
    for (const auto& c : controls_) {
        switch (c.traits.kind) {
        case ControlKind::GroupBox:
            drawGroupBox(dc, c.rect, c.text, c.enabled);
            break;
        case ControlKind::Text:
            drawStaticText(dc, c.rect, c.text, c.traits, c.enabled);
            break;
        case ControlKind::Frame:
            drawEtchedFrame(dc, c.rect);
            break;
        case ControlKind::Icon:
            // An icon control with no image loaded draws nothing.
            if (c.image.IsOk())
                dc.DrawBitmap(c.image, c.rect.GetPosition(), true);
            break;
        default:
            break;
        }
    }
}

void TemplateWindow::setControlText(int id, const wxString& text)
{
    // Number 0 stands for the window itself, so its text becomes the title.
    if (id == 0) {
        SetTitle(text);
        return;
    }
    TemplateControl* c = find(id);
    if (!c)
        return;
    // The stored text is updated for every kind, so painted controls show it on the next paint.
    c->text = text;
    switch (c->traits.kind) {
    case ControlKind::Edit: {
        auto* edit = static_cast<wxTextCtrl*>(c->native);
        // ChangeValue sends no TEXT back to the module; a digits-only edit keeps only the digits
        // of the new text.
        edit->ChangeValue(c->traits.digitsOnly ? digitsOf(text) : text);
        edit->SetInsertionPointEnd();
        break;
    }
    case ControlKind::PushButton:
    case ControlKind::CheckBox:
        c->native->SetLabel(text);
        break;
    default:
        // Painted controls only need their area redrawn to pick up the new text.
        refresh(*c);
        break;
    }
}

void TemplateWindow::setCheck(int id, bool on)
{
    // The toolkit's SetValue raises no checkbox event, so no CHECK or COMMAND line follows.
    if (TemplateControl* c = find(id); c && c->traits.kind == ControlKind::CheckBox)
        static_cast<wxCheckBox*>(c->native)->SetValue(on);
}

void TemplateWindow::setLimit(int id, int count)
{
    if (TemplateControl* c = find(id); c && c->traits.kind == ControlKind::Edit)
        static_cast<wxTextCtrl*>(c->native)->SetMaxLength(count > 0 ? static_cast<unsigned long>(count) : 0);
}

void TemplateWindow::enableControl(int id, bool on)
{
    TemplateControl* c = find(id);
    if (!c)
        return;
    c->enabled = on;
    // Native controls grey themselves; painted ones are redrawn so that drawing picks up the
    // enabled flag.
    if (c->native)
        c->native->Enable(on);
    else
        refresh(*c);
}

void TemplateWindow::focusControl(int id)
{
    if (TemplateControl* c = find(id); c && c->native) {
        c->native->SetFocus();
        // Marks that the module chose the focus, so prepareShow leaves it alone.
        focusSet_ = true;
    }
}

void TemplateWindow::setControlIcon(int id, const wxString& file)
{
    if (file.empty()) { // removes the image of every icon control of that number
        for (auto& c : controls_)
            if (c.id == id && c.traits.kind == ControlKind::Icon && c.image.IsOk()) {
                c.image = wxBitmap();
                refresh(c);
            }
        return;
    }
    // Icon controls may share the number -1 with other statics: the image
    // goes to the first icon control of that number that has none yet.
    TemplateControl* c = nullptr;
    for (auto& candidate : controls_) {
        if (candidate.id != id || candidate.traits.kind != ControlKind::Icon)
            continue;
        // Takes the first matching icon, then moves on to a later one only while the current pick
        // already has an image and the later has none. Example: icons A with an image, B without
        // and C without give B; if all have images, A is replaced.
        if (!c || (c->image.IsOk() && !candidate.image.IsOk()))
            c = &candidate;
    }
    if (!c)
        return;
    // The image is loaded at kIconSize, matching the square set in addControl.
    c->image = loadIconImage(file, kIconSize);
    refresh(*c);
}

void TemplateWindow::prepareShow()
{
    // Applied again before showing, as the frame may have resized the client area after
    // construction.
    SetClientSize(clientSize_);
    panel_->SetSize(clientSize_);
    if (focusSet_)
        return;
    // Like the dialog manager: the focus starts on the first control that takes it.
    for (auto& c : controls_)
        if (c.native && c.enabled && c.native->CanAcceptFocus()) {
            c.native->SetFocus();
            break;
        }
}

} // namespace presenter
