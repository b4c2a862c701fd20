/*
 * Shows a message box built from MB_* flags. The constructor derives the kind, loads the icon and
 * creates one button per kind entry, each wired to answer, and layout sizes everything in dialog
 * units. prepareShow lays the window out again and focuses the default button before the first
 * show. A button, Return, Escape and the close box all go through answer, which sends at most one
 * RESULT line; the window stays open until the module destroys it.
 */
#include "message_box_window.h"

#include <wx/artprov.h>
#include <wx/dcclient.h>

#include <algorithm>
#include <string>

#include "control_kind.h"
#include "output.h"
#include "static_paint.h"

namespace presenter {

namespace {

wxArtID artFor(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Error: return wxART_ERROR;
    case MessageIcon::Question: return wxART_QUESTION;
    case MessageIcon::Warning: return wxART_WARNING;
    case MessageIcon::Information: return wxART_INFORMATION;
    case MessageIcon::None: break;
    }
    return wxART_MISSING_IMAGE;
}

// The close box appears only when the kind has an Escape answer, which is the answer onClose
// reports.
long frameStyle(const MessageBoxKind& kind)
{
    long style = wxCAPTION | wxSYSTEM_MENU;
    if (kind.escapeId != 0)
        style |= wxCLOSE_BOX;
    if (kind.topmost)
        style |= wxSTAY_ON_TOP;
    return style;
}

} // namespace

// messageBoxKind runs twice because the base class needs the frame style before kind_ is
// initialised.
MessageBoxWindow::MessageBoxWindow(uint32_t flags, const wxString& caption, const wxString& text,
                                   const wxFont& font)
    : PresenterWindow(caption, frameStyle(messageBoxKind(flags)), font), kind_(messageBoxKind(flags)), text_(text)
{
    if (kind_.icon != MessageIcon::None)
        icon_ = wxArtProvider::GetBitmap(artFor(kind_.icon), wxART_MESSAGE_BOX, wxSize(32, 32));
    for (size_t i = 0; i < kind_.buttons.size(); ++i) {
        const int id = kind_.buttons[i].id;
        auto* button = new wxButton(panel_, wxID_ANY, wxString::FromUTF8(kind_.buttons[i].label));
        button->SetFont(panel_->GetFont());
        button->Bind(wxEVT_BUTTON, [this, id](wxCommandEvent&) { answer(id); });
        if (i == kind_.defaultIndex)
            button->SetDefault();
        buttons_.push_back(button);
    }
    // Skip keeps the event going, so the base class's READY paint handler, bound in showAt, also
    // gets it.
    panel_->Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
        event.Skip();
        onPaint();
    });
    Bind(wxEVT_CHAR_HOOK, &MessageBoxWindow::onCharHook, this);
    Bind(wxEVT_CLOSE_WINDOW, &MessageBoxWindow::onClose, this);
    layout();
}

void MessageBoxWindow::layout()
{
    const int margin = toPixelsX(7);
    const int gap = toPixelsX(4);
    const int buttonW = toPixelsX(50), buttonH = toPixelsY(14);
    const int maxTextWidth = toPixelsX(260);

    wxClientDC dc(panel_);
    dc.SetFont(panel_->GetFont());
    int textWidth = 0;
    const std::vector<wxString> lines = layoutLines(dc, text_, maxTextWidth, true);
    for (const wxString& line : lines)
        textWidth = std::max(textWidth, dc.GetTextExtent(line).x);
    const int textHeight = static_cast<int>(lines.size()) * dc.GetCharHeight();

    const int iconSize = icon_.IsOk() ? 32 : 0;
    iconPos_ = wxPoint(margin, margin);
    const int textX = margin + (iconSize ? iconSize + margin : 0);
    const int bodyHeight = std::max(iconSize, textHeight);
    // A short text stands in the middle of the icon's height.
    textRect_ = wxRect(textX, margin + (bodyHeight - textHeight) / 2, textWidth + 1, textHeight);

    const int count = static_cast<int>(buttons_.size());
    const int rowWidth = count * buttonW + (count - 1) * gap;
    // The window takes the wider of the text block and the button row. For example, three 75 px
    // buttons with 6 px gaps make a 237 px row, or 251 px with 7 px margins.
    const int width = std::max(textX + textWidth + margin, rowWidth + 2 * margin);
    const int buttonY = margin + bodyHeight + margin;
    int x = (width - rowWidth) / 2;
    for (wxButton* b : buttons_) {
        b->SetSize(x, buttonY, buttonW, buttonH);
        x += buttonW + gap;
    }
    const wxSize client(width, buttonY + buttonH + margin);
    SetClientSize(client);
    panel_->SetSize(client);
}

void MessageBoxWindow::prepareShow()
{
    layout();
    // defaultIndex is always inside buttons_, since messageBoxKind clamps it and the constructor
    // makes one button per entry.
    buttons_[kind_.defaultIndex]->SetFocus();
}

void MessageBoxWindow::onPaint()
{
    wxPaintDC dc(panel_);
    dc.SetFont(panel_->GetFont());
    if (icon_.IsOk())
        dc.DrawBitmap(icon_, iconPos_, true);
    ControlTraits traits;
    traits.kind = ControlKind::Text;
    traits.mnemonics = false;
    drawStaticText(dc, textRect_, text_, traits, true);
}

void MessageBoxWindow::answer(int id)
{
    // Only the first answer counts; a later click, key or close before DESTROY sends nothing.
    if (answered_)
        return;
    answered_ = true;
    sendLine("RESULT " + std::to_string(id));
}

void MessageBoxWindow::onCharHook(wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    if (key == WXK_ESCAPE) {
        // Without an Escape answer the key is swallowed rather than skipped, so Escape does
        // nothing.
        if (kind_.escapeId != 0)
            answer(kind_.escapeId);
        return;
    }
    if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
        // Return answers with the focused button, or with the default button when the focus is on
        // no button.
        wxWindow* focus = wxWindow::FindFocus();
        size_t index = kind_.defaultIndex;
        for (size_t i = 0; i < buttons_.size(); ++i)
            if (buttons_[i] == focus)
                index = i;
        answer(kind_.buttons[index].id);
        return;
    }
    event.Skip();
}

void MessageBoxWindow::onClose(wxCloseEvent& event)
{
    if (kind_.escapeId != 0)
        answer(kind_.escapeId);
    // The close is vetoed because the module ends the window with DESTROY; only a close that
    // cannot be vetoed destroys it here.
    if (event.CanVeto())
        event.Veto();
    else
        Destroy();
}

void MessageBoxWindow::setControlText(int id, const wxString& text)
{
    // Id 0 stands for the window's caption, the only text a message box lets the module change.
    if (id == 0)
        SetTitle(text);
}

} // namespace presenter
