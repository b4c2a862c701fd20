// What the main window does: loading and saving the settings, the reader list, the log
// folders and the service page.
#include <wx/busyinfo.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "app/admin_settings.h"
#include "app/main_frame.h"
#include "app/translate.h"
#include "config/config_errors.h"
#include "config/file_system.h"
#include "config/kolmara_config.h"

#include "../pictures/state_green.xpm"
#include "../pictures/state_red.xpm"

namespace Kolmara {

namespace {
// Opened by OnInstallService in the default browser; nothing is installed locally.
const char* const DOWNLOAD_PAGE = "https://www.kolmara.de/downloads/client/BaseCsp.aspx";

// Repaints and other pending events while a service wait runs; input is held back, so
// no second action starts in the middle.
void pumpEvents() { wxSafeYield(nullptr, true); }
}  // namespace

// Copies the stored settings into the controls; checked logging boxes also fill their folder
// fields, and the stored reader selection is kept for refreshReaders.
void MainFrame::loadSettings() {
    Config& config = Config::instance();
    const AdminSettings settings = Kolmara::loadSettings(config);
    m_moduleLogging->SetValue(settings.moduleLogging);
    if (settings.moduleLogging) showLogFolder(m_moduleLogging, m_moduleFolder, FileSystem::MODULE_TRACE);
    m_minidriverLogging->SetValue(settings.minidriverLogging);
    if (settings.minidriverLogging) showLogFolder(m_minidriverLogging, m_minidriverFolder, FileSystem::MINIDRIVER_LOG);
    m_cleanCerts->SetValue(settings.cleanCerts);
    m_dialogsOnTop->SetValue(settings.dialogsOnTop);

    const LoadedSelection selection = loadSelection(config);
    (selection.anyReader ? m_anyReader : m_chosenReaders)->SetValue(true);
    m_savedSelection = selection.saved;
    // Must follow setting the radio button so the list's enabled state matches the loaded choice.
    updateReaderListState();

    m_language->SetSelection(settings.language == ProgramLanguage::English ? 1 : 0);
}

// Gathers the control values and writes them in one pass. A non-empty message built from the
// collector's failures is shown in an error box and makes the result false.
bool MainFrame::save() {
    wxBusyCursor busy;
    AdminSettings settings;
    settings.moduleLogging = m_moduleLogging->GetValue();
    settings.minidriverLogging = m_minidriverLogging->GetValue();
    settings.cleanCerts = m_cleanCerts->GetValue();
    settings.dialogsOnTop = m_dialogsOnTop->GetValue();
    const int language = m_language->GetSelection();
    settings.language = language == 0   ? ProgramLanguage::German
                        : language == 1 ? ProgramLanguage::English
                                        : ProgramLanguage::None;
    ConfigFailureCollector failures;
    Config& config = Config::instance();
    saveSettings(config, FileSystem::instance(), settings, [&] {
        // Runs inside saveSettings between the options and the language; the returned selection
        // becomes m_savedSelection for later refreshes.
        m_savedSelection = saveSelection(config, m_anyReader->GetValue(), m_readers, m_readerList->MarkedNumbers());
    });
    const std::string message = saveFailureMessage(failures.failures());
    if (message.empty()) return true;
    wxMessageBox(wxString::FromUTF8(message), TR("Einstellungen nicht gespeichert"), wxOK | wxICON_ERROR, this);
    return false;
}

void MainFrame::refreshReaders() {
    wxBusyCursor busy;
    // The scan replaces m_readers, and the rows are rebuilt from them together with
    // m_savedSelection.
    m_readers = findReaders(Config::instance(), m_scanner);
    m_readerList->SetRows(listRows(m_readers, m_savedSelection));
}

// The list can be used only while the chosen-readers button is selected.
void MainFrame::updateReaderListState() { m_readerList->Enable(!m_anyReader->GetValue()); }

void MainFrame::showLogFolder(wxCheckBox* box, wxTextCtrl* text, int32_t folder) {
    // Unchecking clears the field, which also makes openFolder do nothing for that box.
    if (box->GetValue())
        text->SetValue(wxString::FromUTF8(FileSystem::instance().folderPath(folder)));
    else
        text->Clear();
}

void MainFrame::openFolder(const wxTextCtrl* text) {
    const wxString folder = text->GetValue();
    // An empty field, from an unchecked box or a folder without a path, opens nothing.
    if (folder.empty()) return;
    // Started without a shell and not waited for; the outcome is not reported.
    const wxScopedCharBuffer path = folder.utf8_str();
    // The path is passed as its own argument with no shell, so spaces or shell characters in it
    // are not interpreted.
    const char* const args[] = {"xdg-open", path.data(), nullptr};
    wxExecute(args, wxEXEC_ASYNC);
}

// Takes everything shown on the service page from one queryServicePage result, then lays out again
// since labels may change length.
void MainFrame::showServiceState() {
    const ServicePageState state = queryServicePage(*m_services, m_serviceTexts);
    m_installButton->Enable(state.installButtonEnabled);
    m_installPicture->SetBitmap(wxBitmap(state.installGreen ? state_green_xpm : state_red_xpm));
    m_installText->SetLabel(wxString::FromUTF8(state.installText));
    m_servicePicture->SetBitmap(wxBitmap(state.serviceGreen ? state_green_xpm : state_red_xpm));
    m_serviceText->SetLabel(wxString::FromUTF8(state.serviceText));
    m_serviceButton->SetLabel(wxString::FromUTF8(state.buttonLabel));
    m_serviceButton->Enable(state.buttonEnabled);
    Layout();
}

void MainFrame::OnReaderChoice(wxCommandEvent&) { updateReaderListState(); }
void MainFrame::OnRefresh(wxCommandEvent&) { refreshReaders(); }

void MainFrame::OnModuleLogging(wxCommandEvent&) {
    showLogFolder(m_moduleLogging, m_moduleFolder, FileSystem::MODULE_TRACE);
}

void MainFrame::OnMinidriverLogging(wxCommandEvent&) {
    showLogFolder(m_minidriverLogging, m_minidriverFolder, FileSystem::MINIDRIVER_LOG);
}

void MainFrame::OnOpenModuleFolder(wxCommandEvent&) { openFolder(m_moduleFolder); }
void MainFrame::OnOpenMinidriverFolder(wxCommandEvent&) { openFolder(m_minidriverFolder); }
void MainFrame::OnInstallService(wxCommandEvent&) { wxLaunchDefaultBrowser(DOWNLOAD_PAGE); }

void MainFrame::OnRestartService(wxCommandEvent&) {
    // Shows the stopped state and disables the button before the wait, so the restart is visible
    // and cannot be started twice.
    m_servicePicture->SetBitmap(wxBitmap(state_red_xpm));
    m_serviceButton->Disable();
    m_serviceText->SetLabel(wxString::FromUTF8(m_serviceTexts.notStarted));
    {
        wxBusyCursor busy;
        // Refresh, Update and pumpEvents repaint the window now, before restartServices starts
        // waiting.
        Refresh();
        Update();
        pumpEvents();
        // pumpEvents is passed in for use while restartServices waits, and its errors reach the
        // user through the message box lambda.
        restartServices(*m_services, *m_clock, m_serviceTexts, pumpEvents,
                        [this](const std::string& text, const std::string& title) {
                            wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(title), wxOK | wxICON_ERROR,
                                         this);
                        });
        // Still inside the busy scope, so the cursor stays busy until the final state is read.
        showServiceState();
    }
    // Repaints once more after the busy cursor is gone.
    Refresh();
    Update();
    pumpEvents();
}

void MainFrame::OnOk(wxCommandEvent&) {
    // The window closes even when saving failed; by then the error box has already been shown and
    // dismissed.
    save();
    Close(true);
}

// Keeps the window open; the controls already show what was saved.
void MainFrame::OnApply(wxCommandEvent&) { save(); }
// Closes without writing anything changed since the last save.
void MainFrame::OnCancel(wxCommandEvent&) { Close(true); }

}  // namespace Kolmara
