#include "app/my_app.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>
#include <wx/utils.h>

#include "app/main_frame.h"
#include "app/program_language.h"
#include "config/config_entry.h"
#include "config/file_system.h"
#include "config/kolmara_config.h"

namespace Kolmara {

MyApp::~MyApp() {
    m_checker.reset();
    m_locale.reset();
    Config::destroyInstance();
    FileSystem::destroyInstance();
}

void MyApp::setUpLanguage() {
    int32_t stored = 0;
    const bool read = Config::instance().GetInteger(entry::LANGUAGE, &stored);
    const int language = programLanguage(read, stored);

    // A failing locale must not pop up wxWidgets' own error window.
    wxLogNull quiet;
    const int localeLanguage =
        language != wxLANGUAGE_DEFAULT && wxLocale::IsAvailable(language) ? language : wxLANGUAGE_DEFAULT;
    m_locale = std::make_unique<wxLocale>();
    if (!m_locale->Init(localeLanguage, wxLOCALE_DONT_LOAD_DEFAULT)) m_locale = std::make_unique<wxLocale>();

    // The catalog follows the chosen language even where the system lacks the C locale
    // of that language (minimal systems often have only C.UTF-8).
    auto* translations = new wxTranslations;
    wxTranslations::Set(translations);
    translations->SetLanguage(static_cast<wxLanguage>(language));
    const wxFileName program(wxStandardPaths::Get().GetExecutablePath());
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(program.GetPath() + wxFILE_SEP_PATH + "I18N");
    translations->AddCatalog("TesmarClient", wxLANGUAGE_GERMAN);
}

bool MyApp::OnInit() {
    Config::instance();
    FileSystem::instance();
    setUpLanguage();
    // The standard command-line handling; the program has no options of its own.
    if (!wxApp::OnInit()) return false;
    SetAppName("TesmarClient");
    SetVendorName("Kolmara GmbH");
    m_checker = std::make_unique<wxSingleInstanceChecker>();
    {
        wxLogNull quiet;
        // Without a lock file the check cannot be made; the program then runs.
        if (!m_checker->Create(wxString::Format("TesmarAdmin-%s", wxGetUserId())))
            m_checker.reset();
        else if (m_checker->IsAnotherRunning())
            return false;
    }
    auto* frame = new MainFrame();
    SetTopWindow(frame);
    frame->Show();
    return true;
}

}  // namespace Kolmara

wxIMPLEMENT_APP(Kolmara::MyApp);
