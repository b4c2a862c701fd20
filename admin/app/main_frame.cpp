// Construction of the main window: pages, controls, layout, title, then the settings,
// the reader listing and the state of the service page.
#include "app/main_frame.h"

#include <wx/icon.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include <algorithm>

#include "app/translate.h"
#include "config/config_entry.h"
#include "config/kolmara_config.h"
#include "services/systemd_service_manager.h"

#include "../pictures/app_icon.xpm"
#include "../pictures/information.xpm"
#include "../pictures/state_red.xpm"

namespace Kolmara {

namespace {
// Margin in pixels around most controls and rows placed in this window's sizers.
constexpr int BORDER = 6;

// The architecture of this build, named in the window title.
const char* buildArchitecture() {
#if defined(__x86_64__) || defined(_M_X64)
    // Chosen at compile time from the target's predefined macros, so the title names the build,
    // not the machine it runs on.
    return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
    return "x86";
#elif defined(__arm__)
    return "arm";
#else
    return "unknown";
#endif
}

// Adds a label that stretches across the sizer and returns it so callers can Wrap long texts to a
// width.
wxStaticText* addText(wxWindow* parent, wxSizer* sizer, const wxString& text) {
    auto* label = new wxStaticText(parent, wxID_ANY, text);
    sizer->Add(label, 0, wxALL | wxEXPAND, BORDER);
    return label;
}
}  // namespace

// Routes button, check box and radio events by their ControlId; both radio buttons share
// OnReaderChoice. The two check boxes made with wxID_ANY have no handler and are read only when
// saving.
wxBEGIN_EVENT_TABLE(MainFrame, wxFrame)
    EVT_RADIOBUTTON(ID_ANY_READER, MainFrame::OnReaderChoice)
    EVT_RADIOBUTTON(ID_CHOSEN_READERS, MainFrame::OnReaderChoice)
    EVT_BUTTON(ID_READERS_REFRESH, MainFrame::OnRefresh)
    EVT_CHECKBOX(ID_MODULE_LOGGING, MainFrame::OnModuleLogging)
    EVT_BUTTON(ID_MODULE_OPEN, MainFrame::OnOpenModuleFolder)
    EVT_CHECKBOX(ID_MINIDRIVER_LOGGING, MainFrame::OnMinidriverLogging)
    EVT_BUTTON(ID_MINIDRIVER_OPEN, MainFrame::OnOpenMinidriverFolder)
    EVT_BUTTON(ID_INSTALL_SERVICE, MainFrame::OnInstallService)
    EVT_BUTTON(ID_RESTART_SERVICE, MainFrame::OnRestartService)
    EVT_BUTTON(ID_OK, MainFrame::OnOk)
    EVT_BUTTON(ID_APPLY, MainFrame::OnApply)
    EVT_BUTTON(ID_CANCEL, MainFrame::OnCancel)
wxEND_EVENT_TABLE()

MainFrame::MainFrame(std::unique_ptr<iServiceManager> services, std::unique_ptr<iClock> clock)
    : wxFrame(nullptr, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE),
      m_services(services ? std::move(services) : std::make_unique<SystemdServiceManager>()),
      m_clock(clock ? std::move(clock) : std::make_unique<SystemClock>()) {
    // Must run before buildServicePage, which measures these texts to size the state labels.
    translateServiceTexts();
    std::string version;
    // A missing version leaves the string empty, and it still appears that way in the information
    // text and the title.
    Config::instance().GetString(entry::VERSION, &version);
    const wxString versionText = wxString::Format(TR("Tesmar Client Version %s\n"), wxString::FromUTF8(version)) +
                                 TR("Hersteller: Kolmara GmbH");

    auto* panel = new wxPanel(this);
    auto* top = new wxBoxSizer(wxVERTICAL);
    // The order of the AddPage calls sets the page indices that GetSelection reports and
    // writeControlMap records.
    m_book = new wxNotebook(panel, wxID_ANY);
    m_book->AddPage(buildInformationPage(m_book, versionText), TR("Information"));
    m_book->AddPage(buildReaderPage(m_book), TR("Kartenleser"));
    m_book->AddPage(buildLoggingPage(m_book), TR("Logging"));
    // This page holds the PC/SC service state rows and also the clean-certificates and
    // dialogs-on-top options.
    m_book->AddPage(buildServicePage(m_book), TR("Windows"));
    m_book->AddPage(buildLanguagePage(m_book), TR("Weitere Einstellungen"));
    top->Add(m_book, 1, wxALL | wxEXPAND, BORDER);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(panel, ID_OK, TR("OK")), 0, wxALL, BORDER);
    buttons->Add(new wxButton(panel, ID_APPLY, TR("Übernehmen")), 0, wxALL, BORDER);
    buttons->Add(new wxButton(panel, ID_CANCEL, TR("Abbrechen")), 0, wxALL, BORDER);
    top->Add(buttons, 0, wxEXPAND);
    panel->SetSizer(top);
    // The panel sits in its own frame sizer so SetSizerAndFit sizes the frame to the panel's best
    // size.
    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    frameSizer->Add(panel, 1, wxEXPAND);
    SetSizerAndFit(frameSizer);

    SetIcon(wxIcon(app_icon_xpm));
    // m_readerList exists only after buildReaderPage has run above, so the columns are added here.
    m_readerList->InsertColumn(0, TR("Kartenleser"), wxLIST_FORMAT_LEFT, 320);
    m_readerList->InsertColumn(1, TR("Schnittstellen"), wxLIST_FORMAT_LEFT, 100);
    // Disables the list while the any-reader button, preset to true, is selected; loadSettings
    // repeats this after reading the stored choice.
    updateReaderListState();
    SetTitle(wxString::Format("%s (%s, %s)", TR("Administrative Funktionen"), wxString::FromUTF8(version),
                              buildArchitecture()));

    // Order matters: loadSettings fills m_savedSelection, which refreshReaders then uses to build
    // the rows of the freshly found readers.
    loadSettings();
    refreshReaders();
    // Fills the service page once; within this window it is queried again only after a restart.
    showServiceState();
    // Both bindings defer writeControlMap with CallAfter so positions are taken after the new page
    // or the shown window is laid out; Skip keeps the default handling running.
    Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& event) {
        event.Skip();
        CallAfter(&MainFrame::writeControlMap);
    });
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        event.Skip();
        if (event.IsShown()) CallAfter(&MainFrame::writeControlMap);
    });
}

MainFrame::~MainFrame() = default;

// Converts the translated labels to UTF-8 once, so the service-page code works on std::string.
void MainFrame::translateServiceTexts() {
    m_serviceTexts.started = toUtf8(TR("PC/SC-Dienst (pcscd) gestartet"));
    m_serviceTexts.notStarted = toUtf8(TR("PC/SC-Dienst (pcscd) nicht gestartet"));
    m_serviceTexts.installed = toUtf8(TR("PC/SC-Dienst (pcscd) installiert"));
    m_serviceTexts.notInstalled = toUtf8(TR("PC/SC-Dienst (pcscd) nicht installiert"));
    m_serviceTexts.restart = toUtf8(TR("Dienst neustarten"));
    m_serviceTexts.start = toUtf8(TR("Dienst starten"));
    m_serviceTexts.unreachable = toUtf8(TR("Dienstverwaltung (systemd) nicht erreichbar"));
    m_serviceTexts.startFailed = toUtf8(TR("Fehler beim Starten des PC/SC-Dienstes."));
    m_serviceTexts.failureTitle = toUtf8(TR("Dienst Fehler"));
}

wxWindow* MainFrame::buildInformationPage(wxNotebook* book, const wxString& versionText) {
    auto* page = new wxPanel(book);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticBitmap(page, wxID_ANY, wxBitmap(information_xpm)), 0, wxALL, BORDER);
    addText(page, sizer, versionText);
    addText(page, sizer, TR("Beeinhaltet OpenSSL und wxWidgets") + " (https://www.wxwidgets.org)");
    // Wrapping at 520 pixels breaks the long notice into lines instead of widening the notebook.
    addText(page, sizer,
            TR("Dieses Produkt enthält Software, die vom OpenSSL Project für die Verwendung im OpenSSL Toolkit "
               "entwickelt wurde (https://www.openssl.org/).")) ->Wrap(520);
    page->SetSizer(sizer);
    return page;
}

wxWindow* MainFrame::buildReaderPage(wxNotebook* book) {
    auto* page = new wxPanel(book);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // wxRB_GROUP starts the group in which the two radio buttons exclude each other; any-reader
    // stays selected until loadSettings applies the stored choice.
    m_anyReader = new wxRadioButton(
        page, ID_ANY_READER,
        TR("Der Tesmar Client soll beliebige Kartenleser verwenden, auch Kartenleser ohne Tastaturfeld."),
        wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    m_anyReader->SetValue(true);
    sizer->Add(m_anyReader, 0, wxALL, BORDER);
    m_chosenReaders = new wxRadioButton(page, ID_CHOSEN_READERS,
                                        TR("Der Tesmar Client soll nur folgende ausgesuchte Kartenleser verwenden."));
    sizer->Add(m_chosenReaders, 0, wxALL, BORDER);
    m_readerList = new wxCheckedListCtrl(page, wxID_ANY, wxDefaultPosition, wxSize(440, 160));
    // Proportion 1 gives the reader list the page's spare height.
    sizer->Add(m_readerList, 1, wxALL | wxEXPAND, BORDER);
    sizer->Add(new wxButton(page, ID_READERS_REFRESH, TR("Aktualisieren")), 0, wxALL, BORDER);
    addText(page, sizer,
            TR("Bitte achten Sie darauf, dass der gleiche Kartenleser nicht als PC/SC und CT-API verwendet wird."))
        ->Wrap(520);
    page->SetSizer(sizer);
    return page;
}

wxWindow* MainFrame::buildLoggingPage(wxNotebook* book) {
    auto* page = new wxPanel(book);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // Builds one framed box with controls parented to its static box, handing the check box and
    // read-only folder field back through the out-pointers.
    auto logBox = [&](const wxString& title, int checkId, int openId, wxCheckBox** box, wxTextCtrl** text) {
        auto* boxSizer = new wxStaticBoxSizer(wxVERTICAL, page, title);
        wxWindow* parent = boxSizer->GetStaticBox();
        *box = new wxCheckBox(parent, checkId, TR("Logging einschalten"));
        boxSizer->Add(*box, 0, wxALL, BORDER);
        *text = new wxTextCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(440, -1), wxTE_READONLY);
        boxSizer->Add(*text, 0, wxALL | wxEXPAND, BORDER);
        boxSizer->Add(new wxButton(parent, openId, TR("Verzeichnis öffnen")), 0, wxALL, BORDER);
        sizer->Add(boxSizer, 0, wxALL | wxEXPAND, BORDER);
    };
    // The folder fields stay empty until a box is checked, by loadSettings or the logging
    // handlers.
    logBox(TR("PKCS#11"), ID_MODULE_LOGGING, ID_MODULE_OPEN, &m_moduleLogging, &m_moduleFolder);
    logBox(TR("Microsoft-Minitreiber (ehemals CSP)"), ID_MINIDRIVER_LOGGING, ID_MINIDRIVER_OPEN, &m_minidriverLogging,
           &m_minidriverFolder);
    page->SetSizer(sizer);
    return page;
}

wxWindow* MainFrame::buildServicePage(wxNotebook* book) {
    auto* page = new wxPanel(book);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // For example, if the widest state text measures 310 pixels, the width becomes 314; texts
    // under 246 pixels keep 250.
    int stateWidth = 250;
    // Button labels are left out because they go on the button, not in the fixed-width label.
    for (const std::string* text : {&m_serviceTexts.started, &m_serviceTexts.notStarted, &m_serviceTexts.installed,
                                    &m_serviceTexts.notInstalled, &m_serviceTexts.unreachable})
        stateWidth = std::max(stateWidth, page->GetTextExtent(wxString::FromUTF8(*text)).x + 4);
    // The caller creates the button so its pointer is already in a member before the row places
    // it.
    auto stateRow = [&](wxStaticBitmap** picture, wxStaticText** text, wxButton* button) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        *picture = new wxStaticBitmap(page, wxID_ANY, wxBitmap(state_red_xpm));
        row->Add(*picture, 0, wxALL | wxALIGN_CENTER_VERTICAL, BORDER);
        // The state texts are fixed in size so the row does not move when they change:
        // 250 pixels or the longest state text, one line of the desktop's font.
        *text = new wxStaticText(page, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                 wxSize(stateWidth, std::max(13, page->GetCharHeight() + 2)), wxST_NO_AUTORESIZE);
        row->Add(*text, 0, wxALL | wxALIGN_CENTER_VERTICAL, BORDER);
        row->Add(button, 0, wxALL | wxALIGN_CENTER_VERTICAL, BORDER);
        sizer->Add(row, 0, wxALL, 0);
    };
    // OnInstallService opens a web page for this button; the restart button's label is later
    // replaced by showServiceState.
    m_installButton = new wxButton(page, ID_INSTALL_SERVICE, TR("Dienst installieren"));
    stateRow(&m_installPicture, &m_installText, m_installButton);
    m_serviceButton = new wxButton(page, ID_RESTART_SERVICE, TR("Dienst neustarten"));
    stateRow(&m_servicePicture, &m_serviceText, m_serviceButton);
    // Created with wxID_ANY, so no handler fires; save reads its value.
    m_cleanCerts = new wxCheckBox(
        page, wxID_ANY,
        TR("Beim Karten aktualisieren alle Kolmara Karten-Zertifikate aus dem Windows Zertifikatsspeicher löschen"));
    sizer->Add(m_cleanCerts, 0, wxALL, BORDER);
    m_dialogsOnTop = new wxCheckBox(
        page, wxID_ANY,
        TR("Tesmar Client Dialoge immer im Vordergrund anzeigen. (Kann Probleme mit Kartenleseranzeige verursachen)"));
    sizer->Add(m_dialogsOnTop, 0, wxALL, BORDER);
    page->SetSizer(sizer);
    return page;
}

wxWindow* MainFrame::buildLanguagePage(wxNotebook* book) {
    auto* page = new wxPanel(book);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(page, wxID_ANY, TR("Sprache:")), 0, wxALL | wxALIGN_CENTER_VERTICAL, BORDER);
    // Index 0 is German and 1 English; loadSettings and save map ProgramLanguage by these
    // positions, so reordering the items changes what is stored.
    const wxString items[] = {TR("Deutsch"), TR("Englisch")};
    // wxCB_READONLY limits the choice to these two items; save still maps any other index to None.
    m_language = new wxComboBox(page, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(180, -1), 2, items,
                                wxCB_READONLY | wxCB_DROPDOWN);
    row->Add(m_language, 0, wxALL | wxALIGN_CENTER_VERTICAL, BORDER);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(row, 0, wxALL, 0);
    page->SetSizer(sizer);
    return page;
}

}  // namespace Kolmara
