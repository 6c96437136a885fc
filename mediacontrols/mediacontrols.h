#pragma once

#include "mediastate.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

// The program as an MPRIS media player on a bus: the name
// org.mpris.MediaPlayer2.veloria (org.mpris.MediaPlayer2.veloria.instance<pid>
// while another copy of the program holds it), the object
// /org/mpris/MediaPlayer2 with the org.mpris.MediaPlayer2 and
// org.mpris.MediaPlayer2.Player interfaces.
//
// What it shows comes in through show(); each change goes out at once as
// PropertiesChanged. The bus's requests come out as signals, only those the
// state allows: Play while a programme is chosen and no session runs, Stop
// and Pause while one runs, PlayPause as whichever of the two applies. Next,
// Previous, Seek, SetPosition and OpenUri do nothing.
//
// Without a bus, or with both names taken, it is registered nowhere and says
// nothing. GUI thread. See docs/design.md, "The session in the desktop's
// media controls".
class MediaControls : public QObject
{
    Q_OBJECT

public:
    struct Identity
    {
        QString name;         // the root interface's Identity
        QString desktopEntry; // its DesktopEntry: the desktop file's name without ".desktop"
    };

    // `elapsedMs` gives the running session's elapsed time in milliseconds
    // (0 while none runs); it is read when a client asks for Position.
    MediaControls(Identity identity, std::function<qint64()> elapsedMs, QObject *parent = nullptr);
    // Gives up the name and the object.
    ~MediaControls() override;

    // Puts the player on `bus`; returns whether it is there now. Once only.
    bool registerOn(QDBusConnection bus);
    // The name it holds, or empty.
    QString busName() const { return heldName; }

    const MediaState &state() const { return shownState; }
    const Identity &identity() const { return givenIdentity; }
    qint64 positionUs() const;

    static const char objectPath[];
    static const char playerInterface[];
    static const char serviceName[];

public slots:
    void show(const MediaState &state);

    // The bus's requests, sorted by the state shown (see above).
    void play();
    void playPause();
    void stop();

signals:
    void playRequested();
    void stopRequested();
    void raiseRequested();
    void quitRequested();

private:
    Identity givenIdentity;
    std::function<qint64()> readElapsedMs;
    MediaState shownState;
    QDBusConnection heldBus;
    QString heldName;
};
