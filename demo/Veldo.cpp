// A stand-in for VELDO, to try the updater on: the running old version shows a window titled
// "VELDOold" and quits when asked to close; started with an argument, as the updater starts the
// new version, it shows its version and the argument it received.
//
// VELDO_DEMO_REPORT=<file>       also writes "version=..." and "argument=..." lines there
// VELDO_DEMO_QUIT_AFTER_MS=<n>   quits by itself after n milliseconds
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <QApplication>
#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QString>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#ifndef VELDO_VERSION
#error "VELDO_VERSION must name the version"
#endif

// Under LeakSanitizer: the system's font and message-bus libraries keep caches for the life of
// the process on purpose; they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const bool started = argc > 1;
    const QString version = QStringLiteral(VELDO_VERSION);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    if (started) {
        const QString argument = QString::fromLocal8Bit(argv[1]);
        window.setWindowTitle(QStringLiteral("VELDO ") + version);
        layout->addWidget(new QLabel(QStringLiteral("VELDO version ") + version, &window));
        layout->addWidget(new QLabel(QStringLiteral("Argument reçu : ") + argument, &window));
        std::printf("VELDO %s lancé avec l'argument : %s\n", VELDO_VERSION, argv[1]);
        std::fflush(stdout);
        if (const char* report = std::getenv("VELDO_DEMO_REPORT"); report && *report) {
            std::ofstream out(report);
            out << "version=" << VELDO_VERSION << "\nargument=" << argv[1] << "\n";
        }
    } else {
        // The title by which the updater finds the running old version.
        window.setWindowTitle(QStringLiteral("VELDOold"));
        layout->addWidget(new QLabel(QStringLiteral("VELDO version ") + version +
                                         QStringLiteral(" en cours d'exécution"),
                                     &window));
    }
    QPalette colours = window.palette();
    colours.setColor(QPalette::Window, QColor(200, 230, 255));
    window.setPalette(colours);
    window.setAutoFillBackground(true);
    window.resize(420, 120);
    window.show();

    if (const char* quit = std::getenv("VELDO_DEMO_QUIT_AFTER_MS"); quit && *quit)
        QTimer::singleShot(std::atoi(quit), &app, &QCoreApplication::quit);
    return app.exec();
}
