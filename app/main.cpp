#include "appidentity.h"
#include "displayscale.h"
#include "mainwindow.h"
#include "processend.h"
#include "processenvironment.h"
#include "quitsignals.h"

#include <QApplication>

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
            window.show();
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
