// Drawing of the controls the window paints itself: static texts, value
// fields, group boxes, frames and icons, in the look of a classic dialog.
#pragma once

#include <wx/dc.h>
#include <wx/string.h>

#include <vector>

#include "control_kind.h"

namespace presenter {

// The text as shown: "&&" becomes "&", a single '&' (access key mark) is dropped.
wxString withoutMnemonics(const wxString& text);

// The lines of the text inside width pixels: split at '\n', and with wrap set,
// broken between words where a line would be wider.
std::vector<wxString> layoutLines(wxDC& dc, const wxString& text, int width, bool wrap);

void drawStaticText(wxDC& dc, const wxRect& rect, const wxString& text, const ControlTraits& traits, bool enabled);
void drawSunkenBorder(wxDC& dc, const wxRect& rect);
void drawEtchedFrame(wxDC& dc, const wxRect& rect);
void drawGroupBox(wxDC& dc, const wxRect& rect, const wxString& text, bool enabled);

} // namespace presenter
