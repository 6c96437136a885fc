// The tone's feed as the output pulls it, with no output and no audio server:
// a session started during the last one's stop fade follows it in the same
// stream, byte for byte: the rest of the fade as the generator shapes it,
// exactly ToneFeed::gapFrames of silence, then the new session's buffer from
// its byte 0, however the pulls fall across those three.

#include "generator.h"
#include "manualclock.h"
#include "tonefeed.h"

#include <QtTest>

namespace {

constexpr qint64 bytesPerFrame = Generator::bytesPerFrame;
constexpr qint64 playedFrames = 5000; // of the first session, before its Stop

// A generator of `carrierHz` with a 10 Hz beat, built and open.
std::unique_ptr<Generator> started(float carrierHz)
{
    auto generator = std::make_unique<Generator>(QAudioFormat::LittleEndian, nullptr);
    generator->carrierFrequency = carrierHz;
    generator->beatFrequency = 10.0f;
    generator->generateData();
    generator->start();
    return generator;
}

// `frames` frames from `feed`, in pulls of `pullFrames` (the last one
// shorter); empty when a pull fails or comes back short.
QByteArray pull(ToneFeed &feed, qint64 frames, qint64 pullFrames)
{
    QByteArray out;
    while (out.size() < frames * bytesPerFrame) {
        const qint64 want =
            std::min(pullFrames * bytesPerFrame, frames * bytesPerFrame - out.size());
        QByteArray chunk(int(want), '\0');
        if (feed.read(chunk.data(), want) != want)
            return {};
        out += chunk;
    }
    return out;
}

// What a generator of `carrierHz` delivers in its stop fade after `played`
// frames, and the silence after it, up to `frames` frames.
QByteArray stopFadeAfter(float carrierHz, qint64 played, qint64 frames)
{
    const std::unique_ptr<Generator> reference = started(carrierHz);
    QByteArray skipped(int(played * bytesPerFrame), '\0');
    reference->read(skipped.data(), skipped.size());
    reference->fadeOut();
    QByteArray fade(int(frames * bytesPerFrame), '\0');
    reference->read(fade.data(), fade.size());
    return fade;
}

QByteArray stopFade(float carrierHz, qint64 frames)
{
    return stopFadeAfter(carrierHz, playedFrames, frames);
}

bool silent(const QByteArray &bytes)
{
    return bytes.count('\0') == bytes.size();
}

// A session of 396 Hz that has played playedFrames through the feed, and
// the 200 Hz session to follow it, built and not started.
struct TwoSessions
{
    TwoSessions() : feed(clock, nullptr), first(started(396.0f)), next(started(200.0f))
    {
        next->stop();
        feed.begin(first.get());
        played = pull(feed, playedFrames, 441);
    }

    ManualClock clock;
    ToneFeed feed;
    std::unique_ptr<Generator> first;
    std::unique_ptr<Generator> next;
    QByteArray played;
};

} // namespace

class TestToneFeed : public QObject
{
    Q_OBJECT

private slots:
    void followsTheFadeExactly_data();
    void followsTheFadeExactly();
    void notFadingIsFollowedAtOnce();
    void stopBeforeTheSwitchLetsTheFadeEnd();
    void newStreamBeforeTheSwitchStartsTheNextSession();
    void rewrittenFromAnEarlierPoint_data();
    void rewrittenFromAnEarlierPoint();
    void aHeldThreadIsToldBeforeItsPull();
};

void TestToneFeed::followsTheFadeExactly_data()
{
    QTest::addColumn<qint64>("pullFrames");
    QTest::addColumn<bool>("sameGenerator");
    QTest::newRow("one frame a pull") << qint64(1) << false;
    QTest::newRow("10 ms pulls, across each seam") << qint64(441) << false;
    QTest::newRow("odd pulls") << qint64(257) << false;
    QTest::newRow("one pull over fade, gap and the new buffer") << qint64(4410) << false;
    QTest::newRow("the same generator again") << qint64(441) << true;
}

void TestToneFeed::followsTheFadeExactly()
{
    QFETCH(qint64, pullFrames);
    QFETCH(bool, sameGenerator);
    ManualClock clock;
    ToneFeed feed(clock, nullptr);
    const std::unique_ptr<Generator> first = started(396.0f);
    const std::unique_ptr<Generator> other = started(200.0f);
    other->stop();
    Generator *next = sameGenerator ? first.get() : other.get();
    feed.begin(first.get());
    QCOMPARE(pull(feed, playedFrames, pullFrames).size(), int(playedFrames * bytesPerFrame));

    first->fadeOut();
    feed.follow(next);
    QVERIFY(feed.following());
    constexpr qint64 fade = Generator::stopFadeFrames;
    constexpr qint64 gap = ToneFeed::gapFrames;
    const qint64 newFrames = 3000;
    const QByteArray heard = pull(feed, fade + gap + newFrames, pullFrames);
    QCOMPARE(heard.size(), int((fade + gap + newFrames) * bytesPerFrame));

    QCOMPARE(heard.left(int(fade * bytesPerFrame)), stopFade(396.0f, fade));
    QVERIFY2(!silent(heard.mid(int((fade - 50) * bytesPerFrame), int(10 * bytesPerFrame))),
             "the fade's end is silent: the fade was cut short");
    QVERIFY2(silent(heard.mid(int(fade * bytesPerFrame), int(gap * bytesPerFrame))),
             "the gap is not silent");
    QCOMPARE(heard.mid(int((fade + gap) * bytesPerFrame)),
             next->pcmBuffer.left(int(newFrames * bytesPerFrame)));
    QVERIFY(!feed.following());
    QCOMPARE(next->readPosition.load(), newFrames * bytesPerFrame);
    if (!sameGenerator)
        QVERIFY2(!first->isOpen() && first->readPosition.load() == 0,
                 "the last session's generator was not stopped");
    QVERIFY(next->isOpen());
}

void TestToneFeed::notFadingIsFollowedAtOnce()
{
    TwoSessions s;
    QVERIFY(!s.played.isEmpty());
    s.feed.follow(s.next.get());
    QCOMPARE(pull(s.feed, 2000, 441), s.next->pcmBuffer.left(int(2000 * bytesPerFrame)));
    QVERIFY(!s.first->isOpen());
}

void TestToneFeed::stopBeforeTheSwitchLetsTheFadeEnd()
{
    TwoSessions s;
    QVERIFY(!s.played.isEmpty());
    s.first->fadeOut();
    s.feed.follow(s.next.get());
    const QByteArray before = pull(s.feed, 300, 441);
    QCOMPARE(s.feed.unfollow(), s.first.get());
    // The fade goes on where it was, and silence stays after it.
    const qint64 rest = Generator::stopFadeFrames - 300 + 2 * ToneFeed::gapFrames;
    QCOMPARE(before + pull(s.feed, rest, 441), stopFade(396.0f, 300 + rest));
    QVERIFY2(!s.next->isOpen() && s.next->readPosition.load() == 0,
             "the session that was not to come was started");
}

void TestToneFeed::newStreamBeforeTheSwitchStartsTheNextSession()
{
    // The stream was lost during the fade: the recovery's new stream begins
    // with the session that was to follow, from its byte 0.
    TwoSessions s;
    QVERIFY(!s.played.isEmpty());
    s.first->fadeOut();
    s.feed.follow(s.next.get());
    QVERIFY(!pull(s.feed, 100, 441).isEmpty());
    s.feed.begin(s.next.get());
    QVERIFY(!s.feed.following());
    QVERIFY(!s.first->isOpen());
    QCOMPARE(pull(s.feed, 2000, 441), s.next->pcmBuffer.left(int(2000 * bytesPerFrame)));
}

void TestToneFeed::rewrittenFromAnEarlierPoint_data()
{
    // After playedFrames, Stop; `delivered` frames pulled after it; then a
    // rewrite, with a follow() of the next session when `follows`, asking
    // to step back `stepFrames`. `fadeFrom`: the frame of the fade (and the
    // gap after it) the feed delivers again from, negative for one before
    // the fade began.
    QTest::addColumn<qint64>("delivered");
    QTest::addColumn<bool>("follows");
    QTest::addColumn<qint64>("stepFrames");
    QTest::addColumn<qint64>("fadeFrom");
    QTest::newRow("Stop: the fade begins earlier")
        << qint64(0) << false << qint64(1000) << qint64(-1000);
    QTest::newRow("Start during the fade") << qint64(600) << true << qint64(400) << qint64(200);
    QTest::newRow("Start during the gap, back into the fade")
        << qint64(1500) << true << qint64(1000) << qint64(500);
    QTest::newRow("Start over queued silence, the next session at once")
        << qint64(8000) << true << qint64(5000) << qint64(3000);
}

void TestToneFeed::rewrittenFromAnEarlierPoint()
{
    QFETCH(qint64, delivered);
    QFETCH(bool, follows);
    QFETCH(qint64, stepFrames);
    QFETCH(qint64, fadeFrom);
    TwoSessions s;
    QVERIFY(!s.played.isEmpty());
    s.first->fadeOut();
    if (delivered > 0)
        QVERIFY(!pull(s.feed, delivered, 441).isEmpty());
    if (follows)
        s.feed.follow(s.next.get());
    QSignalSpy asks(&s.feed, &QIODevice::readyRead);
    QVERIFY(!s.feed.takeRewrite());
    s.feed.rewrite();
    QCOMPARE(asks.count(), 1);
    QVERIFY(s.feed.takeRewrite());
    QVERIFY2(!s.feed.takeRewrite(), "one rewrite asked for, two taken");
    QCOMPARE(s.feed.stepBack(stepFrames * bytesPerFrame), stepFrames * bytesPerFrame);

    constexpr qint64 fadeAndGap = Generator::stopFadeFrames + ToneFeed::gapFrames;
    const qint64 heardFrames = 4000;
    QByteArray expected;
    if (!follows) {
        expected = stopFadeAfter(396.0f, playedFrames + fadeFrom, heardFrames);
    } else {
        if (fadeFrom < fadeAndGap)
            expected = stopFade(396.0f, fadeAndGap).mid(int(fadeFrom * bytesPerFrame));
        expected += s.next->pcmBuffer.left(int(heardFrames * bytesPerFrame) - expected.size());
    }
    QCOMPARE(pull(s.feed, heardFrames, 441), expected);
}

void TestToneFeed::aHeldThreadIsToldBeforeItsPull()
{
    TwoSessions s;
    QVERIFY(!s.played.isEmpty());
    QVERIFY(!s.feed.resumesAfterHold());
    s.clock.advance(ToneFeed::heldMs + 1);
    QVERIFY2(s.feed.resumesAfterHold(), "the pull after a hold is not told as one");
    QVERIFY(!pull(s.feed, 441, 441).isEmpty());
    QVERIFY(!s.feed.resumesAfterHold());
    // Placed at the server's play position, the pull after a hold begins on
    // silence.
    s.clock.advance(ToneFeed::heldMs + 1);
    s.feed.resumeFromSilence();
    const QByteArray resumed = pull(s.feed, Generator::resumeFadeOutFrames + 1, 441);
    QVERIFY(silent(resumed));
    // A stream's first pull is never one after a hold.
    s.feed.begin(s.first.get());
    s.clock.advance(ToneFeed::heldMs + 1);
    QVERIFY(!s.feed.resumesAfterHold());
}

QTEST_GUILESS_MAIN(TestToneFeed)
#include "tst_tonefeed.moc"
