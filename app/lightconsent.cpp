/*
 * Keeps one yes under one key of the caller's QSettings. whyNotKept() judges from the file system
 * whether a write could last, before accept() tries it and reports the outcome. notKeptNotice()
 * words the reason for the user.
 */
#include "lightconsent.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace LightConsent {

const char key[] = "light/flashWarningAccepted";

bool accepted(const QSettings &settings)
{
    const QVariant value = settings.value(QLatin1String(key));
    // True matches whether set in this process or read back as text; "1" or a missing key does
    // not.
    return value.toString() == QLatin1String("true");
}

bool accept(QSettings &settings)
{
    settings.setValue(QLatin1String(key), true);
    // Without this, status() would not yet tell of the write.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

QString whyNotKept(const QSettings &settings)
{
    const QString path = QDir::toNativeSeparators(settings.fileName());
    const QFileInfo file(settings.fileName());
    if (file.isDir())
        return QStringLiteral("%1 is a directory").arg(path);
    if (file.exists()) {
        if (!file.isReadable())
            return QStringLiteral("%1 cannot be read").arg(path);
        if (!file.isWritable())
            return QStringLiteral("%1 is read-only").arg(path);
    } else {
        // QSettings makes the missing directories: the nearest one there
        // must take them.
        QFileInfo folder(file.absolutePath());
        // With only /home/u there, /home/u/.config/Veloria climbs two steps, to /home/u.
        while (!folder.exists() && !folder.isRoot())
            folder.setFile(folder.absolutePath());
        if (!folder.isDir() || !folder.isWritable())
            return QStringLiteral("%1 cannot be written").arg(path);
    }
    // A file that passes the checks above may still have failed to parse.
    if (settings.status() != QSettings::NoError)
        return QStringLiteral("%1 cannot be read").arg(path);
    return QString();
}

QString notKeptNotice(const QString &why)
{
    return QStringLiteral("your choice cannot be saved: %1; you will be asked again").arg(why);
}

} // namespace LightConsent
