/*
 * Keeps a test's settings in an INI file under a temporary directory, held open by one QSettings
 * and read back through short-lived others.
 */
#include "testsettings.h"

namespace {
QString fileIn(const QString &home)
{
    return home + QStringLiteral("/Veloria/Veloria.conf");
}
} // namespace

TestSettings::TestSettings(Consent consent)
    : settingsStore(std::make_unique<QSettings>(fileIn(homeDir.path()), QSettings::IniFormat))
{
    if (consent == ConsentGiven) {
        // The key as the manual page gives it to administrators.
        settingsStore->setValue(QStringLiteral("light/flashWarningAccepted"), true);
        // Writes the key out now, not at some later turn of the event loop.
        settingsStore->sync();
    }
}

QVariant TestSettings::fileValue(const QString &key) const
{
    return QSettings(fileIn(homeDir.path()), QSettings::IniFormat).value(key);
}
