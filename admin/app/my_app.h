// MyApp: start-up of TesmarAdmin. Registers the settings entries and log folders,
// chooses the language from the stored Language value, loads the catalog "TesmarClient"
// from the folder I18N beside the program, allows one instance per user and shows the
// main window.
#pragma once

#include <wx/app.h>
#include <wx/intl.h>
#include <wx/snglinst.h>

#include <memory>

namespace Kolmara {

class MyApp : public wxApp {
public:
    ~MyApp() override;
    bool OnInit() override;

private:
    void setUpLanguage();

    std::unique_ptr<wxLocale> m_locale;
    std::unique_ptr<wxSingleInstanceChecker> m_checker;
};

}  // namespace Kolmara
