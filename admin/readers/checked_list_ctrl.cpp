#include "readers/checked_list_ctrl.h"

#include <wx/bitmap.h>

#include "../pictures/reader_marked.xpm"
#include "../pictures/reader_unmarked.xpm"

namespace Kolmara {

wxCheckedListCtrl::wxCheckedListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxListCtrl(parent, id, pos, size, wxLC_REPORT | wxLC_SINGLE_SEL | wxSUNKEN_BORDER),
      m_images(16, 16, true) {
    m_images.Add(wxBitmap(reader_unmarked_xpm));
    m_images.Add(wxBitmap(reader_marked_xpm));
    SetImageList(&m_images, wxIMAGE_LIST_SMALL);
    // The generic list control (GTK) draws its rows in a child window that hands its
    // mouse events to the control first, in the child's coordinates, which are also the
    // ones its HitTest takes.
    Bind(wxEVT_LEFT_DOWN, &wxCheckedListCtrl::OnLeftDown, this);
}

void wxCheckedListCtrl::SetRows(const std::vector<ListRow>& rows) {
    DeleteAllItems();
    long item = 0;
    for (const ListRow& row : rows) {
        item = InsertItem(GetItemCount(), wxString::FromUTF8(row.text), row.marked ? IMAGE_MARKED : IMAGE_UNMARKED);
        if (item < 0) continue;
        SetItem(item, 1, wxString::FromUTF8(row.interfaceName));
        SetItemData(item, row.number);
    }
}

bool wxCheckedListCtrl::IsMarked(long item) const {
    wxListItem info;
    info.SetId(item);
    info.SetMask(wxLIST_MASK_IMAGE);
    return GetItem(info) && info.GetImage() == IMAGE_MARKED;
}

void wxCheckedListCtrl::SetMarked(long item, bool marked) {
    SetItemImage(item, marked ? IMAGE_MARKED : IMAGE_UNMARKED);
}

std::vector<int32_t> wxCheckedListCtrl::MarkedNumbers() const {
    std::vector<int32_t> numbers;
    for (long item = 0; item < GetItemCount(); ++item) {
        if (IsMarked(item)) numbers.push_back(static_cast<int32_t>(GetItemData(item)));
    }
    return numbers;
}

bool wxCheckedListCtrl::ToggleAt(const wxPoint& point) {
    int flags = 0;
    const long item = HitTest(point, flags);
    if (item < 0 || (flags & wxLIST_HITTEST_ONITEMICON) == 0) return false;
    SetMarked(item, !IsMarked(item));
    return true;
}

void wxCheckedListCtrl::OnLeftDown(wxMouseEvent& event) {
    // A click on a picture is consumed; any other goes on to the list.
    if (!ToggleAt(event.GetPosition())) event.Skip();
}

}  // namespace Kolmara
