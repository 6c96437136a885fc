// The media controls on a real session bus (the test desktop's), as another
// program on that bus meets them: the names they take, what a change of state
// sends, and which of the bus's requests come out as signals.

#include "mediacontrols.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
// Puts a MediaControls object on the test's session-bus connection and talks to it over a second
// connection, so requests and signals really cross the bus. init() registers the controls before
// it makes the client; a test then feeds states in through show() and reads back properties,
// collected change signals or signal spies. The controls read elapsedMs through a callback, so a
// test sets the elapsed time just by writing that field. Both ends share one thread, which is why
// a call has to wait in the event loop.
const char properties[] = "org.freedesktop.DBus.Properties";

// Title and length are fixed, so two calls with the same arguments give the same state. Programme
// 0 stands for none chosen, though the title and length are still filled in.
MediaState chosen(int programme, bool playing)
{
    MediaState state;
    state.programme = programme;
    state.title = QStringLiteral("Deep Sleep");
    state.lengthSeconds = 900;
    state.playing = playing;
    return state;
}

// Another program's connection to the bus, with the PropertiesChanged
// signals it has seen.
class Client : public QObject
{
    Q_OBJECT

public:
    // The name has to be one not yet in use: connectToBus() returns the existing connection for a
    // known name, and the two ends would then share one.
    explicit Client(const QString &name)
        : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name))
    {
        // The empty service name matches every sender, so signals arrive whichever bus name the
        // controls took.
        bus.connect(QString(), QLatin1String(MediaControls::objectPath), QLatin1String(properties),
                    QStringLiteral("PropertiesChanged"), this, SLOT(changed(QDBusMessage)));
    }
    // This only drops Qt's own reference under that name; the connection closes when the last copy
    // goes, here the bus member.
    ~Client() override { QDBusConnection::disconnectFromBus(bus.name()); }

    // A failure, or no answer within 5000 ms, comes back as an error message, so the caller has to
    // look at the reply. Signals arriving during the wait can reach changed() before this returns.
    QDBusMessage call(const QString &service, const QString &interface, const QString &method,
                      const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            service, QLatin1String(MediaControls::objectPath), interface, method);
        message.setArguments(arguments);
        // The controls answer from this thread: wait in its event loop.
        return bus.call(message, QDBus::BlockWithGui, 5000);
    }
    // Get wraps its value in a D-Bus variant, hence the double unwrapping. An error reply ends as
    // an invalid QVariant, which then fails the caller's comparison.
    QVariant property(const QString &service, const char *name)
    {
        const QDBusMessage reply =
            call(service, QLatin1String(properties), QStringLiteral("Get"),
                 {QLatin1String(MediaControls::playerInterface), QLatin1String(name)});
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
    // The names of the properties in each PropertiesChanged seen so far.
    QList<QStringList> changes;
    QDBusConnection bus;

public slots:
    void changed(const QDBusMessage &message)
    {
        const QString interface = message.arguments().value(0).toString();
        if (interface != QLatin1String(MediaControls::playerInterface)) {
            // Recorded rather than dropped, so that a signal for the wrong interface spoils the
            // list a test expects.
            changes.append({QStringLiteral("on another interface: ") + interface});
            return;
        }
        // The map can arrive still marshalled as a QDBusArgument, which qdbus_cast unpacks and
        // toMap() would not.
        const QVariantMap values = qdbus_cast<QVariantMap>(message.arguments().value(1));
        // QVariantMap keeps its keys sorted, so expected lists are written alphabetically,
        // whatever order the sender used.
        changes.append(values.keys());
    }
};
} // namespace

class TestMediaControls : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void takesTheNameAndGivesItUp();
    void aSecondCopyTakesAnInstanceName();
    void changesAreSentOnce();
    void requestsFollowTheState_data();
    void requestsFollowTheState();
    void positionIsTheElapsedTime();

private:
    qint64 elapsedMs = 0;
    std::unique_ptr<MediaControls> controls;
    std::unique_ptr<Client> client;
};

void TestMediaControls::init()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run inside tools/test-desktop");
    // One test object runs all the tests, so a value left by the previous one has to be cleared.
    elapsedMs = 0;
    controls = std::make_unique<MediaControls>(
        MediaControls::Identity{QStringLiteral("Veloria"), QStringLiteral("org.veloria.Veloria")},
        [this] { return elapsedMs; });
    QVERIFY(controls->registerOn(QDBusConnection::sessionBus()));
    client = std::make_unique<Client>(QStringLiteral("client"));
}

// Also runs after tests that have already reset the controls or never opened "other"; resetting an
// empty pointer does nothing.
void TestMediaControls::cleanup()
{
    client.reset();
    controls.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("other")); // the name's other holder
}

void TestMediaControls::takesTheNameAndGivesItUp()
{
    QDBusConnectionInterface *names = client->bus.interface();
    const QString name = QLatin1String(MediaControls::serviceName);
    QCOMPARE(controls->busName(), name);
    QCOMPARE(names->serviceOwner(name).value(), QDBusConnection::sessionBus().baseService());
    // The session connection stays open after this, so the name goes only if destroying the
    // controls releases it.
    controls.reset();
    QVERIFY(!names->isServiceRegistered(name).value());
}

void TestMediaControls::aSecondCopyTakesAnInstanceName()
{
    // The name held by another program: the standard's name for another
    // instance, and the holder keeps its own.
    QDBusConnection other =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other"));
    // The controls from init() hold the plain name; until they let go, "other" could not register
    // it.
    controls.reset();
    QVERIFY(other.registerService(QLatin1String(MediaControls::serviceName)));
    MediaControls second({QStringLiteral("Veloria"), QStringLiteral("org.veloria.Veloria")},
                         [] { return qint64(0); });
    QVERIFY(second.registerOn(QDBusConnection::sessionBus()));
    // For process 4242 this is the service name followed by ".instance4242".
    QCOMPARE(second.busName(), QStringLiteral("%1.instance%2")
                                   .arg(QLatin1String(MediaControls::serviceName))
                                   .arg(QCoreApplication::applicationPid()));
    QCOMPARE(
        client->bus.interface()->serviceOwner(QLatin1String(MediaControls::serviceName)).value(),
        other.baseService());
    QCOMPARE(client->property(second.busName(), "PlaybackStatus").toString(),
             QStringLiteral("Stopped"));
}

void TestMediaControls::changesAreSentOnce()
{
    const QString name = controls->busName();
    // Four calls, three signals: the first brings a programme but leaves the status at Stopped,
    // the second changes nothing, and the last two change only the status.
    controls->show(chosen(3, false));
    controls->show(chosen(3, false)); // nothing new
    controls->show(chosen(3, true));
    controls->show(chosen(3, false));
    // A call answered after the signals were sent: they have come by then.
    QCOMPARE(client->property(name, "PlaybackStatus").toString(), QStringLiteral("Stopped"));
    QTRY_COMPARE(
        client->changes,
        (QList<QStringList>{{"CanPlay", "Metadata"}, {"PlaybackStatus"}, {"PlaybackStatus"}}));
}

void TestMediaControls::requestsFollowTheState_data()
{
    QTest::addColumn<int>("programme");
    QTest::addColumn<bool>("playing");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("request"); // "play", "stop" or "" for none

    QTest::newRow("Play, none chosen") << 0 << false << "Play"
                                       << "";
    QTest::newRow("PlayPause, none chosen") << 0 << false << "PlayPause"
                                            << "";
    QTest::newRow("Play, stopped") << 3 << false << "Play"
                                   << "play";
    QTest::newRow("Play, playing") << 3 << true << "Play"
                                   << "";
    QTest::newRow("PlayPause, stopped") << 3 << false << "PlayPause"
                                        << "play";
    QTest::newRow("PlayPause, playing") << 3 << true << "PlayPause"
                                        << "stop";
    QTest::newRow("Stop, playing") << 3 << true << "Stop"
                                   << "stop";
    QTest::newRow("Stop, stopped") << 3 << false << "Stop"
                                   << "";
    // There is no separate pause request: Pause while playing is expected as a stop.
    QTest::newRow("Pause, playing") << 3 << true << "Pause"
                                    << "stop";
    QTest::newRow("Next, playing") << 3 << true << "Next"
                                   << "";
    QTest::newRow("Previous, playing") << 3 << true << "Previous"
                                       << "";
}

void TestMediaControls::requestsFollowTheState()
{
    QFETCH(int, programme);
    QFETCH(bool, playing);
    QFETCH(QString, method);
    QFETCH(QString, request);

    // Shown before the spies exist, so they count only what the bus call causes.
    controls->show(chosen(programme, playing));
    QSignalSpy plays(controls.get(), &MediaControls::playRequested);
    QSignalSpy stops(controls.get(), &MediaControls::stopRequested);
    const QDBusMessage reply =
        client->call(controls->busName(), QLatin1String(MediaControls::playerInterface), method);
    // Requests that lead to nothing, such as Next, must still get an ordinary reply, not an error.
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(plays.count(), request == "play" ? 1 : 0);
    QCOMPARE(stops.count(), request == "stop" ? 1 : 0);
}

void TestMediaControls::positionIsTheElapsedTime()
{
    const QString name = controls->busName();
    // While stopped the position is 0 despite this value; while playing it is given in
    // microseconds, 61'250 ms becoming 61'250'000.
    elapsedMs = 61'250;
    controls->show(chosen(3, false));
    QCOMPARE(client->property(name, "Position"), QVariant(qlonglong(0)));
    controls->show(chosen(3, true));
    const QVariant position = client->property(name, "Position");
    // Checked apart from the value, because toLongLong() would also accept a narrower integer.
    QCOMPARE(position.userType(), int(QMetaType::LongLong));
    QCOMPARE(position.toLongLong(), qlonglong(61'250'000));
}

QTEST_GUILESS_MAIN(TestMediaControls)
#include "tst_mediacontrols.moc"
