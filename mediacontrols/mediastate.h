#pragma once

#include <QString>
#include <QVariantMap>

// What the desktop's media controls show of the program, as plain values the
// window fills in.
struct MediaState
{
    bool playing = false; // a session runs
    int programme = 0;    // 1..11, 0 while none is chosen
    QString title;        // the chosen programme's name
    // The running session's planned length; while none runs, the length a
    // Start would give it now.
    int lengthSeconds = 0;

    bool operator==(const MediaState &other) const;
    bool operator!=(const MediaState &other) const { return !(*this == other); }
};

// The MPRIS player's properties (org.mpris.MediaPlayer2.Player) as they follow
// from a MediaState, under the standard's names and D-Bus types.
namespace MediaStateMap {

// "Playing" during a session, else "Stopped".
QString playbackStatus(const MediaState &state);
// Whether Play can start a session: a programme is chosen.
bool canPlay(const MediaState &state);
// The object path that names a programme as a track,
// /org/veloria/Veloria/Programme/N.
QString trackId(int programme);
// Empty while no programme is chosen; else mpris:trackid (an object path),
// xesam:title, xesam:artist (a list of one, "Veloria") and mpris:length
// (microseconds, a 64-bit integer).
QVariantMap metadata(const MediaState &state);
// The properties whose values differ between the two states, by name, with
// their values in `after`: what one PropertiesChanged signal carries. Position
// is never among them; the standard leaves its changes unsignalled.
QVariantMap changedProperties(const MediaState &before, const MediaState &after);

} // namespace MediaStateMap
