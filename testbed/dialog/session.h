// One conversation with the module: applies each message to the window it
// describes, from HELLO to DESTROY.
#pragma once

#include <wx/event.h>

#include <functional>

#include "protocol.h"

namespace presenter {

class PresenterWindow;

class Session {
public:
    explicit Session(std::function<void()> onFinished);
    ~Session();

    void handle(const Message& message);
    // The module's output ended or it sent DESTROY: close the window, finish.
    void finish();

private:
    void destroyWindow();
    void adopt(PresenterWindow* window);
    void onWindowDestroyed(wxWindowDestroyEvent& event);

    std::function<void()> onFinished_;
    PresenterWindow* window_ = nullptr;
    bool finished_ = false;
};

} // namespace presenter
