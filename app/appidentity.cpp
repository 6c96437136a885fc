#include "appidentity.h"

#include <QApplication>
#include <QIcon>

// Outside any namespace, as Qt's resource macro requires; the static library
// would otherwise leave the compiled-in icon out of the program.
static void initIdentityResources()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(veloria);
        return true;
    }();
    Q_UNUSED(registered);
}

namespace AppIdentity {

const char applicationName[] = "Veloria";
const char applicationId[] = "org.veloria.Veloria";

QIcon icon()
{
    initIdentityResources();
    return QIcon::fromTheme(QString::fromLatin1(applicationId),
                            QIcon(QStringLiteral(":/veloria/org.veloria.Veloria.svg")));
}

void apply()
{
    QGuiApplication::setDesktopFileName(QString::fromLatin1(applicationId));
    QApplication::setWindowIcon(icon());
}

} // namespace AppIdentity
