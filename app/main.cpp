#include "appidentity.h"
#include "displayscale.h"
#include "mainwindow.h"
#include "mediacontrols.h"
#include "processend.h"
#include "processenvironment.h"
#include "quitsignals.h"

#include <QApplication>
#include <QDBusConnection>

int main(int argc, char *argv[])
{
    // While the process has its one thread: every thread started later
    // finds the environment complete and the signals' handlers in place.
    ProcessEnvironment::prepare(argc, argv);
    QuitSignals::install();
    int result;
    {
        DisplayScale::enable(); // before the application object: Qt reads it as it starts
        QApplication application(argc, argv);
        application.setApplicationName(QString::fromLatin1(AppIdentity::applicationName));
        AppIdentity::apply();
        {
            MainWindow window;
            // A signal ends the program as closing the window does.
            QuitSignals::watch(&window, [&window] { window.close(); });
            // The session in the desktop's media controls, where there are
            // any; the program runs as well without them.
            MediaControls mediaControls({QString::fromLatin1(AppIdentity::applicationName),
                                         QString::fromLatin1(AppIdentity::applicationId)},
                                        [&window] { return window.sessionElapsedMs(); });
            mediaControls.show(window.mediaState());
            QObject::connect(&window, &MainWindow::mediaStateChanged, &mediaControls,
                             &MediaControls::show);
            QObject::connect(&mediaControls, &MediaControls::playRequested, &window,
                             &MainWindow::startSession);
            QObject::connect(&mediaControls, &MediaControls::stopRequested, &window,
                             &MainWindow::stopSession);
            QObject::connect(&mediaControls, &MediaControls::raiseRequested, &window, [&window] {
                window.showNormal();
                window.raise();
                window.activateWindow();
            });
            QObject::connect(&mediaControls, &MediaControls::quitRequested, &window,
                             &QWidget::close);
            window.show();
            mediaControls.registerOn(QDBusConnection::sessionBus());
            result = application.exec();
        }
        ProcessEnd::flushSessionBus();
        // A thread held up by an audio server that does not answer still
        // holds its media back end, which the application object's
        // destructor would wait for.
        ProcessEnd::endNowIfThreadsLeftBehind(result);
    }
    ProcessEnd::exitNow(result);
}
