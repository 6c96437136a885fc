#pragma once

#include <QSettings>
#include <QTemporaryDir>

#include <memory>

// The program's settings as a user's configuration home holds them
// (<home>/Veloria/Veloria.conf), in a private directory of the test's that
// goes with the object; nothing of the machine's is read or written. Made
// with the light's consent given unless told otherwise.
class TestSettings
{
public:
    enum Consent
    {
        ConsentGiven,
        NoConsent
    };

    explicit TestSettings(Consent consent = ConsentGiven);

    QSettings &store() { return *settingsStore; }
    // The configuration home, as XDG_CONFIG_HOME would name it.
    QString home() const { return homeDir.path(); }
    // What the file itself says now, read afresh (not through store()).
    QVariant fileValue(const QString &key) const;

private:
    QTemporaryDir homeDir;
    std::unique_ptr<QSettings> settingsStore;
};
