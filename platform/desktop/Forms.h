// The application object: the Qt application, the message loop, pumping, termination and the
// default exception box.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "platform/Classes.h"

class QApplication;

class TApplication : public TComponent {
public:
    // Uses the running Qt application when there is one, else creates it (argc and argv must
    // outlive the object, as Qt requires).
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // Runs the message loop until Terminate, or until the last window is closed.
    int Run();
    // Handles every pending event, so that windows repaint and queued clicks are delivered.
    void ProcessMessages();
    // Leaves the message loop once the running handler has returned.
    void Terminate();
    bool Terminated() const { return FTerminated; }

    // The title of the default exception box: the program's file name without its folder.
    std::string Title() const;

    // The default handler for an exception that leaves an event handler: its message in an
    // error box. The program goes on.
    void ShowException(const std::exception& e);
    // Runs an event handler; an exception that leaves it is shown by ShowException.
    void RunHandler(const std::function<void()>& handler);

private:
    std::unique_ptr<QApplication> FOwnedApp;
    bool FTerminated = false;
};

// The one application object, set while it exists.
extern TApplication* Application;
