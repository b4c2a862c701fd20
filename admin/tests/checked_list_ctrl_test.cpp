// The reader list control in a real window (under a private X server): rows with their
// marks and numbers, and real mouse clicks through the X server: a click on a row's
// picture toggles its mark and is consumed, a click on its text selects the row.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/uiaction.h>

#include <chrono>
#include <thread>

#include "readers/checked_list_ctrl.h"

namespace {

using Kolmara::wxCheckedListCtrl;

// Runs the event loop until `done` holds or two seconds have passed.
template <typename Condition>
bool waitFor(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Runs the event loop for `ms` milliseconds.
void pump(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    waitFor([&] { return std::chrono::steady_clock::now() > end; });
}

class CheckedList : public ::testing::Test {
protected:
    void SetUp() override {
        m_frame = new wxFrame(nullptr, wxID_ANY, "Kartenleser", wxPoint(40, 40), wxSize(520, 300));
        m_list = new wxCheckedListCtrl(m_frame, wxID_ANY);
        m_list->InsertColumn(0, "Kartenleser", wxLIST_FORMAT_LEFT, 320);
        m_list->InsertColumn(1, "Schnittstellen", wxLIST_FORMAT_LEFT, 100);
        m_frame->Show();
        ASSERT_TRUE(waitFor([&] { return m_list->IsShownOnScreen(); }));
        m_list->SetRows({{5000, "Alpha Reader 00 00", "PC/SC", false},
                         {5001, "Beta Reader 01 00", "PC/SC", true},
                         {0, "Unbekannter Kartenleser", "CT-API", false}});
        pump(300);  // let the rows be laid out and drawn
    }
    void TearDown() override { m_frame->Destroy(); }

    enum Part { PICTURE, TEXT };
    // A real click on the picture (the first 16 pixels of the row) or the text of a row.
    // The generic list answers the row's whole rectangle for every part, so the
    // position is taken from the row.
    void click(long item, Part part) {
        wxRect rect;
        ASSERT_TRUE(m_list->GetItemRect(item, rect));
        const int x = part == PICTURE ? 8 : 150;
        const wxPoint middle = m_list->ClientToScreen(rect.GetPosition() + wxPoint(x, rect.height / 2));
        wxUIActionSimulator mouse;
        ASSERT_TRUE(mouse.MouseMove(middle));
        pump(100);
        ASSERT_TRUE(mouse.MouseClick());
    }

    wxFrame* m_frame = nullptr;
    wxCheckedListCtrl* m_list = nullptr;
};

TEST_F(CheckedList, RowsCarryTextInterfaceNumberAndMark) {
    ASSERT_EQ(m_list->GetItemCount(), 3);
    EXPECT_EQ(m_list->GetItemText(0), "Alpha Reader 00 00");
    EXPECT_EQ(m_list->GetItemText(2, 1), "CT-API");
    EXPECT_EQ(m_list->GetItemData(1), 5001);
    EXPECT_EQ(m_list->GetItemData(2), 0);
    EXPECT_FALSE(m_list->IsMarked(0));
    EXPECT_TRUE(m_list->IsMarked(1));
    EXPECT_EQ(m_list->MarkedNumbers(), std::vector<int32_t>{5001});
    EXPECT_TRUE(m_list->HasFlag(wxLC_REPORT) && m_list->HasFlag(wxLC_SINGLE_SEL));
    // A refresh replaces every row.
    m_list->SetRows({{0, "cyberJack kb", "CT-API", true}});
    EXPECT_EQ(m_list->GetItemCount(), 1);
    EXPECT_EQ(m_list->MarkedNumbers(), std::vector<int32_t>{0});
}

TEST_F(CheckedList, ClickOnThePictureTogglesClickOnTheTextSelects) {
    click(0, PICTURE);
    EXPECT_TRUE(waitFor([&] { return m_list->IsMarked(0); }));
    EXPECT_EQ(m_list->MarkedNumbers(), (std::vector<int32_t>{5000, 5001}));
    EXPECT_EQ(m_list->GetSelectedItemCount(), 0);  // the click was consumed

    click(1, PICTURE);
    EXPECT_TRUE(waitFor([&] { return !m_list->IsMarked(1); }));

    click(2, TEXT);
    EXPECT_TRUE(waitFor([&] { return m_list->GetItemState(2, wxLIST_STATE_SELECTED) != 0; }));
    EXPECT_FALSE(m_list->IsMarked(2));
    EXPECT_EQ(m_list->MarkedNumbers(), std::vector<int32_t>{5000});
}

// The application object of the test program: no window of its own.
class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "no display for the window tests\n");
        return 77;
    }
    int result = 1;
    if (wxTheApp != nullptr && wxTheApp->CallOnInit()) result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
