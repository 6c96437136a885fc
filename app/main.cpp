#include "mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("Veloria"));
    int result;
    {
        MainWindow window;
        window.show();
        result = application.exec();
    }
    return result;
}
