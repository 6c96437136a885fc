#include "appidentity.h"
#include "mainwindow.h"
#include "processend.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    int result;
    {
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
