// The ambient sound's phases and their moves, against what each phase means:
// whether a media object is in place, has settled, has a play waiting for its
// Stopped, and has a play not yet reported playing. Every event is what one
// handler of the rules does to those facts; the phase it leads to must be
// the one those facts make.

#include "ambientplayback.h"

#include <QMetaEnum>
#include <QtTest>

#include <iterator>
#include <optional>

using Phase = AmbientPlayback::Phase;
using Event = AmbientPlayback::Event;

namespace {

struct Facts
{
    bool made;
    bool settled;
    bool playWaits;
    bool awaitsPlaying;
    bool operator==(const Facts &other) const
    {
        return made == other.made && settled == other.settled && playWaits == other.playWaits &&
               awaitsPlaying == other.awaitsPlaying;
    }
};

struct Meaning
{
    Phase phase;
    Facts facts;
};

const Meaning phaseMeanings[] = {
    {Phase::None, {false, false, false, false}},
    {Phase::Settling, {true, false, false, false}},
    {Phase::SettlingToPlay, {true, false, true, false}},
    {Phase::Idle, {true, true, false, false}},
    {Phase::Starting, {true, true, false, true}},
    {Phase::WaitingForStop, {true, true, true, false}},
    {Phase::StartingWaitingForStop, {true, true, true, true}},
};

Facts factsOf(Phase phase)
{
    for (const Meaning &meaning : phaseMeanings) {
        if (meaning.phase == phase)
            return meaning.facts;
    }
    qFatal("a phase without a meaning");
}

// Without a media object the other facts mean nothing. Facts no phase
// stands for (a play not reported playing before the media object settled)
// never come about: a play goes ahead only once it has.
std::optional<Phase> phaseOf(const Facts &facts)
{
    if (!facts.made)
        return Phase::None;
    for (const Meaning &meaning : phaseMeanings) {
        if (meaning.facts == facts)
            return meaning.phase;
    }
    return std::nullopt;
}

// What each event does to the facts.
Facts after(Facts facts, Event event)
{
    switch (event) {
    case Event::Made:
        // Only where none is in place: dropping one cleared what waited.
        if (!facts.made)
            facts = {true, false, false, false};
        break;
    case Event::Settled:
        facts.settled = true;
        break;
    case Event::Waits:
        facts.playWaits = true;
        break;
    case Event::WaitEnds:
        facts.playWaits = false;
        break;
    case Event::Played:
        facts.awaitsPlaying = true;
        break;
    case Event::Heard:
    case Event::GivenUp:
        facts.awaitsPlaying = false;
        break;
    case Event::SessionStopped:
        facts.playWaits = false;
        facts.awaitsPlaying = false;
        break;
    case Event::Dropped:
        facts = {false, false, false, false};
        break;
    }
    return facts;
}

} // namespace

class TestAmbientPhase : public QObject
{
    Q_OBJECT

private slots:
    void moves_data();
    void moves();
    void meanings_data();
    void meanings();
};

void TestAmbientPhase::moves_data()
{
    QTest::addColumn<Phase>("phase");
    QTest::addColumn<Event>("event");
    QTest::addColumn<Phase>("expected");
    const QMetaEnum phases = QMetaEnum::fromType<Phase>();
    const QMetaEnum events = QMetaEnum::fromType<Event>();
    QCOMPARE(phases.keyCount(), int(std::size(phaseMeanings)));
    for (const Meaning &meaning : phaseMeanings) {
        for (int e = 0; e < events.keyCount(); ++e) {
            const auto event = Event(events.value(e));
            const Phase expected = phaseOf(after(meaning.facts, event)).value_or(meaning.phase);
            QTest::addRow("%s, %s", phases.valueToKey(int(meaning.phase)), events.key(e))
                << meaning.phase << event << expected;
        }
    }
}

void TestAmbientPhase::moves()
{
    QFETCH(Phase, phase);
    QFETCH(Event, event);
    QFETCH(Phase, expected);
    QCOMPARE(AmbientPlayback::next(phase, event), expected);
}

void TestAmbientPhase::meanings_data()
{
    QTest::addColumn<Phase>("phase");
    const QMetaEnum phases = QMetaEnum::fromType<Phase>();
    for (const Meaning &meaning : phaseMeanings)
        QTest::addRow("%s", phases.valueToKey(int(meaning.phase))) << meaning.phase;
}

void TestAmbientPhase::meanings()
{
    QFETCH(Phase, phase);
    const Facts facts = factsOf(phase);
    QCOMPARE(AmbientPlayback::isSettled(phase), facts.settled);
    QCOMPARE(AmbientPlayback::playWaits(phase), facts.playWaits);
    QCOMPARE(AmbientPlayback::awaitsPlaying(phase), facts.awaitsPlaying);
}

QTEST_APPLESS_MAIN(TestAmbientPhase)
#include "tst_ambientphase.moc"
