// MainFrame: the main window of TesmarAdmin with its five notebook pages ("Information",
// "Kartenleser", "Logging", "Windows", "Weitere Einstellungen") and the buttons "OK",
// "Übernehmen" and "Abbrechen". The controls show the settings as they were when the
// window was built; nothing is written before "OK" or "Übernehmen".
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <memory>
#include <vector>

#include "readers/checked_list_ctrl.h"
#include "readers/ctapi_scan.h"
#include "readers/reader_selection.h"
#include "services/service_page.h"

namespace Kolmara {

// Control identifiers bound by the event table.
enum ControlId {
    ID_READERS_REFRESH = 5432,
    ID_MODULE_LOGGING = 5433,
    ID_MODULE_OPEN = 5434,
    ID_MINIDRIVER_LOGGING = 5435,
    ID_MINIDRIVER_OPEN = 5436,
    ID_ANY_READER = 5437,
    ID_CHOSEN_READERS = 5438,
    ID_OK = 5439,
    ID_APPLY = 5440,
    ID_CANCEL = 5441,
    ID_INSTALL_SERVICE = 5442,
    ID_RESTART_SERVICE = 5443,
};

class MainFrame : public wxFrame {
public:
    // `services` and `clock` default to systemd and the real clock.
    explicit MainFrame(std::unique_ptr<iServiceManager> services = nullptr, std::unique_ptr<iClock> clock = nullptr);
    ~MainFrame() override;

private:
    wxWindow* buildInformationPage(wxNotebook* book, const wxString& versionText);
    wxWindow* buildReaderPage(wxNotebook* book);
    wxWindow* buildLoggingPage(wxNotebook* book);
    wxWindow* buildServicePage(wxNotebook* book);
    wxWindow* buildLanguagePage(wxNotebook* book);
    void translateServiceTexts();

    void loadSettings();
    bool save();
    void refreshReaders();
    void updateReaderListState();
    void showServiceState();
    void showLogFolder(wxCheckBox* box, wxTextCtrl* text, int32_t folder);
    void openFolder(const wxTextCtrl* text);
    void writeControlMap();

    void OnReaderChoice(wxCommandEvent& event);
    void OnRefresh(wxCommandEvent& event);
    void OnModuleLogging(wxCommandEvent& event);
    void OnMinidriverLogging(wxCommandEvent& event);
    void OnOpenModuleFolder(wxCommandEvent& event);
    void OnOpenMinidriverFolder(wxCommandEvent& event);
    void OnInstallService(wxCommandEvent& event);
    void OnRestartService(wxCommandEvent& event);
    void OnOk(wxCommandEvent& event);
    void OnApply(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);

    wxNotebook* m_book = nullptr;
    wxRadioButton* m_anyReader = nullptr;
    wxRadioButton* m_chosenReaders = nullptr;
    wxCheckedListCtrl* m_readerList = nullptr;
    wxCheckBox* m_moduleLogging = nullptr;
    wxTextCtrl* m_moduleFolder = nullptr;
    wxCheckBox* m_minidriverLogging = nullptr;
    wxTextCtrl* m_minidriverFolder = nullptr;
    wxStaticBitmap* m_installPicture = nullptr;
    wxStaticText* m_installText = nullptr;
    wxButton* m_installButton = nullptr;
    wxStaticBitmap* m_servicePicture = nullptr;
    wxStaticText* m_serviceText = nullptr;
    wxButton* m_serviceButton = nullptr;
    wxCheckBox* m_cleanCerts = nullptr;
    wxCheckBox* m_dialogsOnTop = nullptr;
    wxComboBox* m_language = nullptr;

    ServiceTexts m_serviceTexts;
    std::unique_ptr<iServiceManager> m_services;
    std::unique_ptr<iClock> m_clock;

    ReaderLists m_readers;
    std::vector<SelectionEntry> m_savedSelection;
    CtapiScanner m_scanner;

    wxDECLARE_EVENT_TABLE();
};

}  // namespace Kolmara
