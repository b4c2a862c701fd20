/*
 * Loads images for icon controls and window icons through wxWidgets, choosing the PNG decoder for
 * a .png name and the ICO decoder otherwise. loadIconImage keeps the image whose width is nearest
 * the requested size and scales it to a square. loadIconBundle turns every readable image into an
 * icon. wxLogNull suppresses the library's error reports while loading, so an unreadable file just
 * yields an invalid bitmap or an empty bundle.
 */
#include "icon_file.h"

#include <wx/icon.h>
#include <wx/image.h>
#include <wx/log.h>

#include <cstdlib>

namespace presenter {

namespace {

wxBitmapType typeOf(const wxString& file)
{
    return file.Lower().EndsWith(".png") ? wxBITMAP_TYPE_PNG : wxBITMAP_TYPE_ICO;
}

} // namespace

wxBitmap loadIconImage(const wxString& file, int size)
{
    wxLogNull quiet; // a bad file only leaves the control empty
    const wxBitmapType type = typeOf(file);
    const int count = wxImage::GetImageCount(file, type);
    wxImage best;
    for (int i = 0; i < count; ++i) {
        wxImage image;
        if (!image.LoadFile(file, type, i))
            continue;
        const auto distance = [size](const wxImage& im) { return std::abs(im.GetWidth() - size); };
        // Only the width is compared, and ties keep the earlier image. Example: for size 32,
        // images of 16 and 48 pixels are both 16 away, so 16 is kept.
        if (!best.IsOk() || distance(image) < distance(best))
            best = image;
    }
    if (!best.IsOk())
        return wxBitmap();
    // A non-square best image is also scaled to size x size.
    if (best.GetWidth() != size || best.GetHeight() != size)
        best.Rescale(size, size, wxIMAGE_QUALITY_HIGH);
    return wxBitmap(best);
}

wxIconBundle loadIconBundle(const wxString& file)
{
    wxLogNull quiet;
    const wxBitmapType type = typeOf(file);
    wxIconBundle bundle;
    const int count = wxImage::GetImageCount(file, type);
    for (int i = 0; i < count; ++i) {
        wxImage image;
        if (!image.LoadFile(file, type, i))
            continue;
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap(image));
        bundle.AddIcon(icon);
    }
    return bundle;
}

} // namespace presenter
