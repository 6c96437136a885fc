// What the desktop's media controls show of a session, worked out without a
// bus: the player's status, CanPlay, the metadata with its D-Bus types, and
// which properties one change of state carries.

#include "mediastate.h"

#include <QDBusObjectPath>
#include <QtTest>

namespace {
// Builds a state for the data rows. Fields it does not set keep MediaState's defaults, and
// `playing` is false unless asked for, so a row says no more than what it is about. The title is
// read as UTF-8.
MediaState chosen(int programme, const char *title, int lengthSeconds, bool playing = false)
{
    MediaState state;
    state.programme = programme;
    state.title = QString::fromUtf8(title);
    state.lengthSeconds = lengthSeconds;
    state.playing = playing;
    return state;
}

// The metadata as text, its object path too (QVariant compares those by
// address).
QStringList described(const QVariantMap &metadata)
{
    // QVariantMap iterates in key order, so two maps with equal entries give equal lists however
    // they were filled.
    QStringList entries;
    for (auto entry = metadata.begin(); entry != metadata.end(); ++entry) {
        const QVariant &value = entry.value();
        QString text = value.toString();
        // The two types that need more than toString(): an object path is read through its own
        // class, and a list is joined, since toString() gives a string list's text just when it
        // holds a single item.
        if (value.userType() == qMetaTypeId<QDBusObjectPath>())
            text = value.value<QDBusObjectPath>().path();
        else if (value.userType() == QMetaType::QStringList)
            text = value.toStringList().join(',');
        entries << entry.key() + '=' + text;
    }
    return entries;
}
} // namespace

// Lets QTest's columns and QFETCH carry a MediaState inside a QVariant. It has to stand outside
// the unnamed namespace and before the first addColumn<MediaState>().
Q_DECLARE_METATYPE(MediaState)

class TestMediaState : public QObject
{
    Q_OBJECT

private slots:
    void noProgrammeShowsNoTrack();
    void programmeAsTrack_data();
    void programmeAsTrack();
    void changedProperties_data();
    void changedProperties();
};

void TestMediaState::noProgrammeShowsNoTrack()
{
    // The default state doubles as "nothing chosen yet" in the rows of changedProperties_data().
    const MediaState none;
    QCOMPARE(MediaStateMap::playbackStatus(none), QStringLiteral("Stopped"));
    QVERIFY(!MediaStateMap::canPlay(none));
    QVERIFY(MediaStateMap::metadata(none).isEmpty());
}

void TestMediaState::programmeAsTrack_data()
{
    QTest::addColumn<MediaState>("state");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("trackId");
    QTest::addColumn<qint64>("lengthUs");

    QTest::newRow("first, 5 min, stopped")
        << chosen(1, "Active Concentration", 300) << "Stopped"
        << "/org/veloria/Veloria/Programme/1" << qint64(300'000'000);
    // 46500 s are 46,500,000,000 µs, far beyond the 2,147,483,647 an int holds, so this row fails
    // if the length is multiplied in 32 bits.
    QTest::newRow("last, 12 h 55 min, playing")
        << chosen(11, "Tired to Dreaming", 46500, true) << "Playing"
        << "/org/veloria/Veloria/Programme/11" << qint64(46'500'000'000);
}

void TestMediaState::programmeAsTrack()
{
    QFETCH(MediaState, state);
    QFETCH(QString, trackId);
    QFETCH(qint64, lengthUs);

    // QTEST fetches the expected value from the "status" column itself, hence no QFETCH for it
    // above.
    QTEST(MediaStateMap::playbackStatus(state), "status");
    QVERIFY(MediaStateMap::canPlay(state));
    const QVariantMap metadata = MediaStateMap::metadata(state);
    // keys() comes sorted, so the expected list is in alphabetical order. Comparing the whole list
    // also catches an entry too many.
    QCOMPARE(metadata.keys(),
             (QStringList{"mpris:length", "mpris:trackid", "xesam:artist", "xesam:title"}));
    // The D-Bus types the standard names: o, s, as and x.
    const QVariant id = metadata.value("mpris:trackid");
    QCOMPARE(id.userType(), qMetaTypeId<QDBusObjectPath>());
    QCOMPARE(id.value<QDBusObjectPath>().path(), trackId);
    QCOMPARE(metadata.value("xesam:title"), QVariant(state.title));
    QCOMPARE(metadata.value("xesam:artist").userType(), int(QMetaType::QStringList));
    QCOMPARE(metadata.value("xesam:artist").toStringList(), QStringList{"Veloria"});
    // The type is checked apart from the value: toLongLong() would turn an int into the same
    // number and hide that the wrong type goes out on the bus.
    QCOMPARE(metadata.value("mpris:length").userType(), int(QMetaType::LongLong));
    QCOMPARE(metadata.value("mpris:length").toLongLong(), lengthUs);
}

void TestMediaState::changedProperties_data()
{
    QTest::addColumn<MediaState>("before");
    QTest::addColumn<MediaState>("after");
    QTest::addColumn<QStringList>("changed");

    // These two differ in `playing` alone, so the rows between them isolate PlaybackStatus.
    const MediaState deepSleep = chosen(3, "Deep Sleep", 900);
    const MediaState playing = chosen(3, "Deep Sleep", 900, true);
    QTest::newRow("the same again") << deepSleep << deepSleep << QStringList{};
    // PlaybackStatus is absent here because both sides are "Stopped"; CanPlay goes from false to
    // true and the metadata from empty to filled.
    QTest::newRow("first programme chosen")
        << MediaState() << deepSleep << QStringList{"CanPlay", "Metadata"};
    QTest::newRow("another programme")
        << chosen(2, "Complete Meditation", 900) << deepSleep << QStringList{"Metadata"};
    QTest::newRow("session starts") << deepSleep << playing << QStringList{"PlaybackStatus"};
    QTest::newRow("session ends") << playing << deepSleep << QStringList{"PlaybackStatus"};
    QTest::newRow("another length")
        << deepSleep << chosen(3, "Deep Sleep", 1200) << QStringList{"Metadata"};
    // Without a programme the metadata is empty whatever the length, so 0 s to 1200 s changes
    // nothing a player would show.
    QTest::newRow("a length before any programme")
        << MediaState() << chosen(0, "", 1200) << QStringList{};
}

void TestMediaState::changedProperties()
{
    QFETCH(MediaState, before);
    QFETCH(MediaState, after);
    QFETCH(QStringList, changed);

    const QVariantMap properties = MediaStateMap::changedProperties(before, after);
    // Names first, in sorted order; the checks below then hold each value that is present against
    // what `after` gives.
    QCOMPARE(properties.keys(), changed);
    if (properties.contains("PlaybackStatus"))
        QCOMPARE(properties.value("PlaybackStatus").toString(),
                 MediaStateMap::playbackStatus(after));
    if (properties.contains("CanPlay"))
        QCOMPARE(properties.value("CanPlay").toBool(), MediaStateMap::canPlay(after));
    if (properties.contains("Metadata"))
        QCOMPARE(described(properties.value("Metadata").toMap()),
                 described(MediaStateMap::metadata(after)));
}

// Runs the cases without an application object, as none of them needs an event loop. The moc file
// is included because the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(TestMediaState)
#include "tst_mediastate.moc"
