/*
 * Installs the signal handling before anything else, then hands over to RenderCommand, whose
 * result is the exit status.
 */
#include "interruption.h"
#include "rendercommand.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    Interruption::install();
    QCoreApplication application(argc, argv);
    return RenderCommand::run(application.arguments().mid(1),
                              QCoreApplication::applicationDirPath());
}
