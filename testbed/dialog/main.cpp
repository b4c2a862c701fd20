// tesmar-dialog: shows one window of the module on the desktop and reports
// what the user does with it. The module speaks to it over standard input and
// output (docs/dialog-presenter-protocol.md).
#include <wx/app.h>
#include <wx/image.h>
#include <wx/log.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

#include "line_reader.h"
#include "process_guard.h"
#include "protocol.h"
#include "session.h"

namespace presenter {

class PresenterApp : public wxApp {
public:
    bool OnInit() override
    {
        started_ = true;
        delete wxLog::SetActiveTarget(new wxLogStderr); // never a pop-up log window
        wxInitAllImageHandlers();
        SetExitOnFrameDelete(false); // the window comes and goes as the module says
        session_ = std::make_unique<Session>([this] { ExitMainLoop(); });
        Bind(wxEVT_THREAD, &PresenterApp::onInput, this);
        reader_ = std::make_unique<LineReader>(
            STDIN_FILENO,
            [this](std::string line) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    lines_.push_back(std::move(line));
                }
                QueueEvent(new wxThreadEvent());
            },
            [this] {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    ended_ = true;
                }
                QueueEvent(new wxThreadEvent());
            });
        reader_->start();
        return true;
    }

    int OnExit() override
    {
        if (reader_)
            reader_->stop();
        reader_.reset();
        session_.reset();
        return wxApp::OnExit();
    }

    static bool started() { return started_; }

private:
    void onInput(wxThreadEvent&)
    {
        std::deque<std::string> lines;
        bool ended;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lines.swap(lines_);
            ended = ended_;
        }
        for (const std::string& line : lines) {
            if (auto message = parseLine(line))
                session_->handle(*message);
        }
        if (ended)
            session_->finish();
    }

    static inline bool started_ = false;
    std::unique_ptr<LineReader> reader_;
    std::unique_ptr<Session> session_;
    std::mutex mutex_;
    std::deque<std::string> lines_;
    bool ended_ = false;
};

} // namespace presenter

// Leak checking of sanitizer builds: the font configuration library keeps its
// caches to the end of the process by design.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options()
{
    return "print_suppressions=0";
}

wxIMPLEMENT_APP_NO_MAIN(presenter::PresenterApp);

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN); // a vanished module shows as the end of our input
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) {
        std::fprintf(stderr, "tesmar-dialog: no display: neither DISPLAY nor WAYLAND_DISPLAY is set\n");
        return 3;
    }
    setenv("NO_AT_BRIDGE", "1", 0); // no accessibility bus: it only delays the start
    if (!presenter::guardProcess()) {
        std::fprintf(stderr, "tesmar-dialog: cannot keep typed input out of core files\n");
        return 3;
    }
    const int rc = wxEntry(argc, argv);
    if (!presenter::PresenterApp::started()) {
        std::fprintf(stderr, "tesmar-dialog: cannot open the display %s\n", display ? display : wayland);
        return 3;
    }
    return rc;
}
