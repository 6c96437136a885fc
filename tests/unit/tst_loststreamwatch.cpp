// When the ambient sound counts as lost from what the audio server says it
// plays for this process: which of the process's streams are the sound's
// (every uncorked one but the tone's, which carries a property of its own,
// whatever the names), and how long the answers must have gone without it,
// as sequences of the player's beliefs and the server's answers with their
// times. No server.

#include "loststreamwatch.h"
#include "pulseoutput.h"

#include <QtTest>

namespace {

// "tone" is the tone's stream as PulseOutput makes it.
ServerStreams::Stream stream(const QByteArray &name, bool corked = false)
{
    ServerStreams::Stream made;
    made.corked = corked;
    if (name == "tone") {
        made.properties.insert("media.name", PulseOutput::streamName);
        made.properties.insert(PulseOutput::soundProperty, PulseOutput::toneSound);
    } else {
        made.properties.insert("media.name", name);
    }
    made.properties.insert("application.process.id", "4242");
    return made;
}

} // namespace

class TestLostStreamWatch : public QObject
{
    Q_OBJECT

private slots:
    void carries_data();
    void carries();
    void sequences_data();
    void sequences();
};

void TestLostStreamWatch::carries_data()
{
    // A leading "-" marks a corked stream; "tone" is the tone's.
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("carried");

    const QString alsa = QStringLiteral("ALSA Playback");
    QTest::newRow("VLC's stream beside the tone") << QStringList{"tone", "audio stream"} << true;
    QTest::newRow("GStreamer's PulseAudio sink beside the tone")
        << QStringList{"Playback Stream", "tone"} << true;
    QTest::newRow("GStreamer through ALSA beside the tone") << QStringList{alsa, "tone"} << true;
    QTest::newRow("GStreamer through ALSA while the tone recovers") << QStringList{alsa} << true;
    QTest::newRow("the tone alone") << QStringList{"tone"} << false;
    QTest::newRow("nothing at all") << QStringList{} << false;
    QTest::newRow("a stream named like the tone's, without its property")
        << QStringList{"tone", PulseOutput::streamName} << true;
    QTest::newRow("VLC's stream corked") << QStringList{"tone", "-audio stream"} << false;
    QTest::newRow("an ALSA stream corked beside the tone")
        << QStringList{"tone", "-" + alsa} << false;
}

void TestLostStreamWatch::carries()
{
    QFETCH(QStringList, names);
    QFETCH(bool, carried);
    QVector<ServerStreams::Stream> streams;
    for (const QString &name : names) {
        const bool corked = name.startsWith(QLatin1Char('-'));
        streams << stream(name.mid(corked ? 1 : 0).toUtf8(), corked);
    }
    QCOMPARE(LostStreamWatch::carries(streams), carried);
}

void TestLostStreamWatch::sequences_data()
{
    // Events: "play@T" (the player reports the sound playing or buffering at
    // T ms), "stop", and the server's answers "yes@A/T" or "no@A/T" (carried
    // or not, asked at A and come at T; "@T" alone: asked and come at T).
    // Each answer gives y (lost) or n.
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("answers");

    QTest::newRow("carried all along") << "play@0 yes@250 yes@500 yes@2750 yes@5000"
                                       << "n n n n";
    QTest::newRow("missing for 2 s of answers") << "play@0 yes@250 no@500 no@1500 no@2400 no@2500"
                                                << "n n n n y";
    QTest::newRow("once lost, not again until it plays again")
        << "play@0 no@250 no@2250 no@2500 no@5000 play@6000 no@6250 no@8250"
        << "n y n n n y";
    QTest::newRow("back in time: counted afresh")
        << "play@0 no@250 no@2000 yes@2100 no@2200 no@4100 no@4200"
        << "n n n n n y";
    QTest::newRow("never carried after the start: lost too") << "play@0 no@100 no@2100"
                                                             << "n y";
    QTest::newRow("no answer while frozen decides nothing")
        << "play@0 yes@250 no@500/40000 no@40000/40010 no@40250 no@42010"
        << "n n n n y";
    QTest::newRow("a question asked before the start says nothing of it")
        << "yes@0 play@1000 no@500/3500 no@3600 no@5500 no@5600"
        << "n n n n y";
    QTest::newRow("answers further apart than the judged time: each alone")
        << "play@0 no@100 no@2200 no@4300 no@6400"
        << "n n n n";
    QTest::newRow("a new report gives the sound its time again")
        << "play@0 no@250 no@2000 play@2100 no@2200 no@4200 no@4300"
        << "n n n y n";
    QTest::newRow("stopped: nothing judged") << "play@0 no@250 stop no@2500 no@5000"
                                             << "n n n";
}

void TestLostStreamWatch::sequences()
{
    QFETCH(QString, events);
    QFETCH(QString, answers);
    LostStreamWatch watch;
    QStringList given;
    for (const QString &event : events.split(QLatin1Char(' '))) {
        const QStringList parts = event.split(QLatin1Char('@'));
        const QString what = parts.first();
        if (what == QLatin1String("stop")) {
            watch.believeStopped();
            continue;
        }
        const QStringList times = parts.value(1).split(QLatin1Char('/'));
        const qint64 asked = times.first().toLongLong();
        const qint64 came = times.last().toLongLong();
        if (what == QLatin1String("play"))
            watch.believePlaying(came);
        else
            given << (watch.answer(what == QLatin1String("yes"), asked, came) ? "y" : "n");
    }
    QCOMPARE(given.join(QLatin1Char(' ')), answers);
}

QTEST_APPLESS_MAIN(TestLostStreamWatch)
#include "tst_loststreamwatch.moc"
