#pragma once

#include "ambientplayer.h"
#include "sinkrecorder.h"
#include "windowfixture.h"

#include <phonon/MediaObject>

#include <QAbstractButton>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTest>
#include <QVector>

#include <map>
#include <utility>
#include <vector>

// What the ambient sound's suites share: the sounds as the player plays them,
// a recording's ambient part, and AmbientTest, a window with sessions to run.
namespace AmbientFixture {

constexpr qint64 rate = 44100;
constexpr double pi = 3.14159265358979323846;
// The first use of GStreamer in a fresh registry takes seconds.
constexpr int loadTimeoutMs = 30000;
// The ambient sounds' files, in the order of the sound box.
const char *const fileNames[] = {"pinknoise.mp3", "water.mp3", "rain.mp3", "lullaby.mp3"};
constexpr qint64 block = 882; // 20 ms
// Above what a session's tone leaves in the ambient part once it has faded
// in (well under one unit), far below the quietest 20 ms of any ambient
// sound there (about 450 for the lullaby, 950 and more for the others).
// While the tone fades in, over the first 1.2 s it plays, it leaves about
// 60 units: its level changes too fast for the narrow notch.
constexpr double silentLevel = 8.0;

// One channel (0 left, 1 right) of 16-bit stereo frames.
std::vector<double> channel(const QByteArray &frames, int which);
// The ambient sound's part of a session's recording: the left channel with
// the binaural tone's 396 Hz notched out.
std::vector<double> ambientPart(const QByteArray &frames);
// The RMS of `count` samples of `x` from `from`, clipped to `x`; 0 when none.
double rms(const std::vector<double> &x, qint64 from, qint64 count);
// A sound file of the program's, beside its executable.
QString soundPath(const char *fileName);
// Wait in the event loop; false when `timeoutMs` passed first (or, for the
// state of the player's media object as the player hears it, when `player`
// is null).
bool waitForState(const AmbientPlayer *player, AmbientPlayer::State state, int timeoutMs);
bool waitForFrames(const SinkRecorder &recorder, qint64 frames, int timeoutMs);
// Where `pattern` lies in `x` within `reach` frames either side of `around`,
// by normalised correlation: the frame and the score (1 for a copy); frame
// -1 when the range leaves `x`.
std::pair<qint64, double> align(const std::vector<double> &x, qint64 around, qint64 reach,
                                const std::vector<double> &pattern);
// How a recording follows a sound from where it was found to begin
// (`start`): every `step` frames from 0.1 s on, where that part of the
// sound was heard, relative to `start` (its lag, frames: positive when
// later), and how well it matched. A gap or a splice makes the lag jump, a
// wrong speed makes it slope, a wrong sound drops the match.
struct Timeline
{
    QVector<qint64> at;   // the sound's frame of each point
    QVector<qint64> lags; // frames
    QVector<double> scores;
    // The largest change of lag between two points from `from` (a frame of
    // the sound) on, and the lowest match there.
    qint64 lagRange(qint64 from) const;
    double lowestScore(qint64 from) const;
    // The lag at the first point at or after `from`; 0 when none.
    qint64 lagAt(qint64 from) const;
    // The largest change of the lag's step from one point to the next: a
    // resampling clock turns the lag smoothly, a gap or a splice at once.
    qint64 largestTurn() const;
};
Timeline follow(const std::vector<double> &ambient, qint64 start, const std::vector<double> &sound,
                qint64 step);
// The media back end this process has loaded, as PHONON_BACKEND names it
// ("phonon_gstreamer", "phonon_vlc"); empty while none is.
QString loadedBackEnd();

} // namespace AmbientFixture

// What both suites share, as their base: a main window, the decoded sound files, and ways to
// run a session and to find a sound's beginning in a recording.
class AmbientTest : public QObject
{
    Q_OBJECT

protected:
    // Where a sound file's beginning was found in a recording.
    struct Start
    {
        qint64 frame = -1;   // the recorded frame that is the file's first
        double score = 0;    // how well it matched, 1 for a copy
        double residual = 1; // what else is heard in its first second, relative to it
    };

    MainWindowInspector inspect() const { return windowFixture.inspect(); }
    // The media back end the suite runs on, known from initTestCase() on.
    bool onVlc() const { return backEnd == QLatin1String("phonon_vlc"); }
    AmbientPlayer &ambient() const { return inspect().ambient(); }
    // The ambient player once its media object is made, waited for
    // (MainWindowInspector); null if it never was.
    AmbientPlayer *player() const { return inspect().ambientPlayer(); }
    void click(QAbstractButton *button) const { QTest::mouseClick(button, Qt::LeftButton); }
    void choose(int index) const { inspect().form().comboBox->setCurrentIndex(index); }
    // Starts a session of the first programme, without the secondary tone
    // (so the ambient sound can be told from the binaural tone) and without
    // the light; false when none runs afterwards.
    bool startSession() const;
    bool stopSession() const;
    bool waitForToneFadedIn() const;
    // A file as the player plays it, 16-bit: its first pass, as heard when
    // the sound starts, and its loop, as heard from then on.
    const QByteArray &firstPass(const QString &path) { return decoded(path).first; }
    const QByteArray &loop(const QString &path) { return decoded(path).second; }
    // Finds the beginning of a sound file in the ambient part of a recording,
    // at or after `from`.
    Start findStart(const std::vector<double> &ambient, qint64 from, const QString &path);

private slots:
    void initTestCase();
    void init();
    void cleanup();

private:
    // The first pass and the loop, 16-bit stereo frames.
    const std::pair<QByteArray, QByteArray> &decoded(const QString &path);

    WindowFixture windowFixture;
    QString backEnd;
    bool sinkChecked = false;
    std::map<QString, std::pair<QByteArray, QByteArray>> decodedSounds;
};
