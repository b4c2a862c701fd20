// Kolmara::wxCheckedListCtrl: the reader list of the "Kartenleser" page. A report list
// (single selection, sunken border) whose rows carry a mark shown as their picture:
// image 0 not marked, image 1 marked. A left click on a row's picture toggles its mark;
// other clicks keep the list's own handling. Each row carries its row number
// (ListRow::number).
#pragma once

#include <wx/imaglist.h>
#include <wx/listctrl.h>

#include <cstdint>
#include <vector>

#include "readers/reader_selection.h"

namespace Kolmara {

class wxCheckedListCtrl : public wxListCtrl {
public:
    wxCheckedListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                      const wxSize& size = wxDefaultSize);

    // Replaces every row.
    void SetRows(const std::vector<ListRow>& rows);
    bool IsMarked(long item) const;
    void SetMarked(long item, bool marked);
    // The numbers of the marked rows in list order.
    std::vector<int32_t> MarkedNumbers() const;
    // Toggles the mark of the row whose picture lies at `point` (in the coordinates of
    // the list's mouse events, as HitTest takes them); false when no picture is there.
    bool ToggleAt(const wxPoint& point);

    static constexpr int IMAGE_UNMARKED = 0;
    static constexpr int IMAGE_MARKED = 1;

private:
    void OnLeftDown(wxMouseEvent& event);

    wxImageList m_images;
};

}  // namespace Kolmara
