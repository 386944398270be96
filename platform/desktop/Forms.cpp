#include "platform/desktop/Forms.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>

#include "platform/FileSys.h"
#include "platform/desktop/Dialogs.h"

TApplication* Application = nullptr;

TApplication::TApplication(int& argc, char** argv)
{
    if (!QApplication::instance())
        FOwnedApp = std::make_unique<QApplication>(argc, argv);
    Application = this;
}

TApplication::~TApplication()
{
    if (Application == this)
        Application = nullptr;
}

int TApplication::Run()
{
    if (FTerminated)
        return 0;
    return QApplication::exec();
}

void TApplication::ProcessMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::Terminate()
{
    FTerminated = true;
    // exit() only flags the running loop; it returns once the current handler is done.
    QCoreApplication::exit(0);
}

std::string TApplication::Title() const
{
    const std::string exe = ExecutablePath();
    const std::size_t slash = exe.rfind('/');
    return slash == std::string::npos ? exe : exe.substr(slash + 1);
}

void TApplication::ShowException(const std::exception& e)
{
    ErrorBox(Title(), e.what());
}

void TApplication::RunHandler(const std::function<void()>& handler)
{
    // Qt must never see an exception unwind through its event loop: it is caught here, where
    // the platform's default handler would catch it.
    try {
        handler();
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ErrorBox(Title(), "Exception inconnue");
    }
}
