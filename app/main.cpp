#include "appidentity.h"
#include "displayscale.h"
#include "mainwindow.h"
#include "processend.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    int result;
    {
        DisplayScale::enable(); // before the application object: Qt reads it as it starts
        QApplication application(argc, argv);
        application.setApplicationName(QStringLiteral("Veloria"));
        AppIdentity::apply();
        {
            MainWindow window;
            window.show();
            result = application.exec();
        }
        ProcessEnd::flushSessionBus();
    }
    ProcessEnd::exitNow(result);
}
