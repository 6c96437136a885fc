#pragma once

class QSettings;
class QString;

// The user's consent to the flashing light, given once in the warning before
// the first session with the light and kept in the user's settings:
// QSettings organisation "Veloria", application "Veloria"
// ($XDG_CONFIG_HOME/Veloria/Veloria.conf), key light/flashWarningAccepted,
// true once given. An administrator or a test may write it in advance; any
// other value, or none, is no consent. The story: docs/design.md, "The
// warning before the first flash".
namespace LightConsent {

extern const char key[];

// Whether a start must warn first: only when it would show the light and the
// consent has not been given.
constexpr bool mustWarn(bool showsLight, bool accepted)
{
    return showsLight && !accepted;
}

bool accepted(const QSettings &settings);
// Stores the consent and writes it out at once; false when it could not be
// written (settings then still holds it for the rest of the process).
bool accept(QSettings &settings);
// Why a consent given now could not be kept in settings' file, in a few words
// naming the file ("... is read-only", "... cannot be read", "... is a
// directory"), or empty when it can.
QString whyNotKept(const QSettings &settings);
// What the user is told when the consent cannot be kept, for that reason.
QString notKeptNotice(const QString &why);

} // namespace LightConsent
