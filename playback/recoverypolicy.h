#pragma once

#include <QtGlobal>

// When a sound that went away (its audio server lost, its stream failed, no
// device to start on) is to be started again. A pure decider: its owner
// tells it what the owner and the output did, and keeps the timer that waits
// between tries. Used by the tone's output and the ambient player alike, each
// with its rules, on the owner's thread. The two sounds' rules and what was
// measured: docs/design.md, "Tone output and the watched audio states".
class RecoveryPolicy
{
public:
    struct Rules
    {
        // Tries allowed after each time the sound played; -1 for no limit.
        int maxTries;
        // Whether a sound earns its tries only by playing: one that never
        // played (or a new sound not yet played) is not tried again.
        bool onlyAfterPlaying;
    };

    explicit RecoveryPolicy(Rules rules);

    // The owner started the sound (a session's start) or stopped it; no try
    // is wanted while stopped.
    void started() { m_started = true; }
    void stopped() { m_started = false; }
    // A new sound was chosen: it earns its tries by playing, where the rules
    // say so.
    void renewed();
    // The sound plays: a later loss earns the tries afresh, and a start needs
    // no fresh source.
    void played();
    // The sound ended without being asked to, or could not start; `failed`
    // when it failed rather than merely stopped. Returns whether a try is to
    // be made later, and counts it.
    bool lost(bool failed);
    // The time for a try has come: returns whether it is still to be made
    // (the sound is still started). A try's start needs a fresh source.
    bool tryNow();
    // Whether the next start must give the back end its source anew: the
    // sound failed, or was tried again, and has not played since.
    bool needsFreshSource() const { return m_freshSource; }
    bool isStarted() const { return m_started; }

private:
    int initialTries() const;

    Rules m_rules;
    int m_triesLeft; // -1: no limit
    bool m_started = false;
    bool m_freshSource = false;
};

// Whether an output that reports nothing wrong has lost its server all the
// same: it says it plays, but its count of played audio has stopped. (An ALSA
// device that reaches the server through its plugin stays active with no
// error when the server goes; only the count stops.) A stream that has begun
// to play has stalled once its count has not moved for stallMs; a new one
// has startMs to begin, as a sink that was idle first renders a long block
// ahead (PulseAudio's null sink: over a second). Only time the owner's thread
// ran counts: the output's pulls run there too, so where the looks stopped
// (the program paused, its thread held) the output had no chance to play,
// and a gap between two looks counts as lookGapMs at most. A pure decider fed
// the output's count and the time; see docs/design.md, "Tone output and the
// watched audio states".
class StallWatch
{
public:
    static constexpr qint64 stallMs = 1000;
    static constexpr qint64 startMs = 3000;
    static constexpr qint64 lookGapMs = 250;

    // The output (re)started at `nowMs`.
    void restart(qint64 nowMs);
    // The output's count of played audio at `nowMs`; returns whether it has
    // stalled (and from then on, until restart()).
    bool stalled(qint64 processedUSecs, qint64 nowMs);

private:
    qint64 m_lastCount = -1;
    qint64 m_lastLookMs = 0;
    qint64 m_standingMs = 0; // time counted since the count last moved
    bool m_begun = false;    // moved on from the first count it reported
};
