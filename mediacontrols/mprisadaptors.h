/*
 * Declares the two objects through which Qt's D-Bus library exports the player: each names its
 * interface in Q_CLASSINFO, its Q_PROPERTY entries become the bus properties and its public slots
 * the bus methods. Both hold a pointer to one MediaControls and no other data. Answers that never
 * change are given inline; the rest are fetched from MediaControls on each read.
 */
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QStringList>
#include <QVariantMap>

class MediaControls;

// The two MPRIS interfaces over MediaControls, which they are children of:
// every property read from its state, every call passed to it. Properties are
// read-only here, Volume too (the program has no volume of its own to set).

class MprisRootAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)

public:
    // The constructor makes `controls` the QObject parent, which is how Qt finds an adaptor when
    // the object is registered; the parent also deletes it.
    explicit MprisRootAdaptor(MediaControls *controls);

    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const;
    QString desktopEntry() const;
    QStringList supportedUriSchemes() const { return {}; }
    QStringList supportedMimeTypes() const { return {}; }

public slots:
    // Slot names and parameter types form the bus signature, so the capitals must stay as the
    // standard has them.
    void Raise();
    void Quit();

private:
    MediaControls *mediaControls;
};

class MprisPlayerAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ no)
    Q_PROPERTY(bool CanGoPrevious READ no)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ yes)
    Q_PROPERTY(bool CanSeek READ no)
    Q_PROPERTY(bool CanControl READ yes)

public:
    explicit MprisPlayerAdaptor(MediaControls *controls);

    QString playbackStatus() const;
    // Serves Rate, MinimumRate and MaximumRate alike: with both limits at 1.0, a client has no
    // other speed to offer.
    double rate() const { return 1.0; }
    QVariantMap metadata() const;
    double volume() const { return 1.0; }
    qlonglong position() const;
    bool canPlay() const;
    // Shared by CanPause and CanControl. Being constant, neither needs a place in
    // changedProperties().
    bool yes() const { return true; }
    bool no() const { return false; }

public slots:
    void Next() {}
    void Previous() {}
    void Pause();
    void PlayPause();
    void Stop();
    void Play();
    void Seek(qlonglong offset);
    // The track is a QDBusObjectPath because D-Bus tells an object path from a string; a QString
    // here would give the method another signature.
    void SetPosition(const QDBusObjectPath &trackId, qlonglong position);
    void OpenUri(const QString &uri);

signals:
    // Never emitted: a session is never moved within.
    void Seeked(qlonglong position);

private:
    MediaControls *mediaControls;
};
