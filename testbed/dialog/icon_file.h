// Images for icon controls and the window icon, from .ico or .png files.
#pragma once

#include <wx/bitmap.h>
#include <wx/iconbndl.h>
#include <wx/string.h>

namespace presenter {

// The image of the file closest to size x size pixels, scaled to that size;
// an invalid bitmap when the file cannot be read.
wxBitmap loadIconImage(const wxString& file, int size);

// Every image of the file, for the window's title bar and task list.
wxIconBundle loadIconBundle(const wxString& file);

} // namespace presenter
