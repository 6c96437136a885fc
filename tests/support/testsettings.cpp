#include "testsettings.h"

namespace {
QString fileIn(const QString &home)
{
    return home + QStringLiteral("/Veloria/Veloria.conf");
}
} // namespace

TestSettings::TestSettings(Consent consent)
    : m_settings(std::make_unique<QSettings>(fileIn(m_home.path()), QSettings::IniFormat))
{
    if (consent == ConsentGiven) {
        // The key as the manual page gives it to administrators.
        m_settings->setValue(QStringLiteral("light/flashWarningAccepted"), true);
        m_settings->sync();
    }
}

QVariant TestSettings::fileValue(const QString &key) const
{
    return QSettings(fileIn(m_home.path()), QSettings::IniFormat).value(key);
}
