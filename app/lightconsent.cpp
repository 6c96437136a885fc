#include "lightconsent.h"

#include <QSettings>

namespace LightConsent {

const char key[] = "light/flashWarningAccepted";

bool accepted(const QSettings &settings)
{
    const QVariant value = settings.value(QLatin1String(key));
    return value.toString() == QLatin1String("true");
}

void accept(QSettings &settings)
{
    settings.setValue(QLatin1String(key), true);
    settings.sync();
}

} // namespace LightConsent
