/*
 * Paints static texts and frames by hand onto a device context. layoutLines splits text at
 * newlines and, when wrapping, at spaces by measured width. drawStaticText strips mnemonics, clips
 * to the rectangle and draws those lines aligned. The border and group-box helpers draw two-tone
 * edges in system colours.
 */
#include "static_paint.h"

#include <wx/settings.h>

namespace presenter {

wxString withoutMnemonics(const wxString& text)
{
    wxString out;
    for (size_t i = 0; i < text.length(); ++i) {
        // A trailing lone '&' is dropped; for example, "Save && E&xit" becomes "Save & Exit".
        if (text[i] == '&' && i + 1 < text.length()) {
            ++i; // "&&" gives '&', "&x" gives 'x'
        } else if (text[i] == '&') {
            continue;
        }
        out += text[i];
    }
    return out;
}

std::vector<wxString> layoutLines(wxDC& dc, const wxString& text, int width, bool wrap)
{
    std::vector<wxString> lines;
    wxString paragraph;
    auto flush = [&](const wxString& para) {
        if (!wrap) {
            lines.push_back(para);
            return;
        }
        wxString line;
        size_t i = 0;
        // The <= runs one step past the last space so the final word is handled, and an empty
        // paragraph still yields one empty line.
        while (i <= para.length()) {
            size_t end = para.find(' ', i);
            if (end == wxString::npos)
                end = para.length();
            const wxString word = para.substr(i, end - i);
            const wxString candidate = line.empty() ? word : line + " " + word;
            // A word starts a new line only when the current line already holds something, so a
            // single word wider than width stays whole on its own line.
            if (!line.empty() && dc.GetTextExtent(candidate).x > width) {
                lines.push_back(line);
                line = word;
            } else {
                line = candidate;
            }
            i = end + 1;
        }
        lines.push_back(line);
    };
    for (wxUniChar c : text) {
        if (c == '\n') {
            flush(paragraph);
            paragraph.clear();
        } else if (c != '\r') {
            paragraph += c;
        }
    }
    flush(paragraph);
    return lines;
}

void drawStaticText(wxDC& dc, const wxRect& rect, const wxString& text, const ControlTraits& traits, bool enabled)
{
    const wxString shown = traits.mnemonics ? withoutMnemonics(text) : text;
    wxRect inner = rect;
    if (traits.sunken) {
        drawSunkenBorder(dc, rect);
        // Inside the sunken edge, the text area shrinks by one pixel on each side.
        inner.Deflate(1);
    }
    wxDCClipper clip(dc, inner);
    dc.SetTextForeground(wxSystemSettings::GetColour(enabled ? wxSYS_COLOUR_BTNTEXT : wxSYS_COLOUR_GRAYTEXT));
    const int lineHeight = dc.GetCharHeight();
    int y = inner.y;
    for (const wxString& line : layoutLines(dc, shown, inner.width, traits.wordWrap)) {
        const int w = dc.GetTextExtent(line).x;
        int x = inner.x;
        if (traits.align == TextAlign::Centre)
            x += (inner.width - w) / 2;
        else if (traits.align == TextAlign::Right)
            x += inner.width - w;
        dc.DrawText(line, x, y);
        y += lineHeight;
    }
}

void drawSunkenBorder(wxDC& dc, const wxRect& r)
{
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_3DSHADOW)));
    dc.DrawLine(r.GetLeft(), r.GetTop(), r.GetRight(), r.GetTop());
    dc.DrawLine(r.GetLeft(), r.GetTop(), r.GetLeft(), r.GetBottom());
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_3DHIGHLIGHT)));
    // The bottom line runs one pixel further, since a line's end point is not drawn.
    dc.DrawLine(r.GetLeft(), r.GetBottom(), r.GetRight() + 1, r.GetBottom());
    dc.DrawLine(r.GetRight(), r.GetTop(), r.GetRight(), r.GetBottom());
}

void drawEtchedFrame(wxDC& dc, const wxRect& r)
{
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_3DHIGHLIGHT)));
    // The highlight rectangle sits one pixel down and right of the shadow rectangle, which gives
    // the etched look.
    dc.DrawRectangle(r.x + 1, r.y + 1, r.width - 1, r.height - 1);
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_3DSHADOW)));
    dc.DrawRectangle(r.x, r.y, r.width - 1, r.height - 1);
}

void drawGroupBox(wxDC& dc, const wxRect& rect, const wxString& text, bool enabled)
{
    // The frame line runs through the middle of the caption's first line.
    const int half = dc.GetCharHeight() / 2;
    drawEtchedFrame(dc, wxRect(rect.x, rect.y + half, rect.width, rect.height - half));
    const wxString shown = withoutMnemonics(text);
    if (shown.empty())
        return;
    const wxSize extent = dc.GetTextExtent(shown);
    const int x = rect.x + dc.GetCharWidth();
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
    // A face-coloured patch, 2 px wider on each side than the caption, hides the frame line behind
    // the caption.
    dc.DrawRectangle(x - 2, rect.y, extent.x + 4, extent.y);
    dc.SetTextForeground(wxSystemSettings::GetColour(enabled ? wxSYS_COLOUR_BTNTEXT : wxSYS_COLOUR_GRAYTEXT));
    dc.DrawText(shown, x, rect.y);
}

} // namespace presenter
