#pragma once

#include <QByteArray>
#include <QString>

// How a session's length is chosen and divided into its three phases.
namespace SessionPlan {

// The tone every session plays in the left ear, Hz; the right ear's is higher
// by the beat frequency.
constexpr float carrierFrequency = 396.0f;

// The session length in seconds for the duration boxes' indices: `hours`
// lists 0..12 h, `minutes` lists 5..55 min in steps of 5. From 300 s (0 h 5 m)
// to 46500 s (12 h 55 m), always a multiple of 300.
int sessionSeconds(int hoursIndex, int minutesIndex);

// The length of each of the two ramps: a third of the session in whole half
// minutes, at most 600 s. The hold takes the rest.
int rampSeconds(int sessionSeconds);
inline int holdSeconds(int sessionSeconds)
{
    return sessionSeconds - 2 * rampSeconds(sessionSeconds);
}

// The countdown as the main window shows it, "hh:mm:ss", and as the session
// screen shows it; both read "Ending..." once no second is left.
QString windowCountdown(int secondsLeft);
QByteArray screenCountdown(int secondsLeft);

} // namespace SessionPlan
