/*
 * Turns a MediaState into the values the MPRIS player interface shows, and compares two states by
 * those values. The functions keep no state of their own. changedProperties() calls the same
 * mappings the player adaptor's getters use, so a signalled value and one read for the same state
 * agree.
 */
#include "mediastate.h"

#include <QDBusObjectPath>
#include <QStringList>

bool MediaState::operator==(const MediaState &other) const
{
    return playing == other.playing && programme == other.programme && title == other.title &&
           lengthSeconds == other.lengthSeconds;
}

namespace MediaStateMap {

QString playbackStatus(const MediaState &state)
{
    return state.playing ? QStringLiteral("Playing") : QStringLiteral("Stopped");
}

bool canPlay(const MediaState &state)
{
    return state.programme != 0;
}

QString trackId(int programme)
{
    return QStringLiteral("/org/veloria/Veloria/Programme/%1").arg(programme);
}

QVariantMap metadata(const MediaState &state)
{
    if (state.programme == 0)
        return {};
    // The cast to qint64 comes before the multiplication: one hour, 3600 s, is 3600000000
    // microseconds, more than a 32-bit int holds.
    return {
        {QStringLiteral("mpris:trackid"),
         QVariant::fromValue(QDBusObjectPath(trackId(state.programme)))},
        {QStringLiteral("xesam:title"), state.title},
        {QStringLiteral("xesam:artist"), QStringList{QStringLiteral("Veloria")}},
        {QStringLiteral("mpris:length"), qint64(state.lengthSeconds) * 1000000},
    };
}

QVariantMap changedProperties(const MediaState &before, const MediaState &after)
{
    QVariantMap changed;
    if (playbackStatus(before) != playbackStatus(after))
        changed.insert(QStringLiteral("PlaybackStatus"), playbackStatus(after));
    if (canPlay(before) != canPlay(after))
        changed.insert(QStringLiteral("CanPlay"), canPlay(after));
    // The length counts only while a programme is chosen, since metadata() is empty otherwise:
    // with programme 0, going from 600 to 1200 seconds adds nothing here.
    if (before.programme != after.programme || before.title != after.title ||
        (after.programme != 0 && before.lengthSeconds != after.lengthSeconds))
        changed.insert(QStringLiteral("Metadata"), metadata(after));
    return changed;
}

} // namespace MediaStateMap
