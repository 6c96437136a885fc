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
    void started() { running = true; }
    void stopped() { running = false; }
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
    bool needsFreshSource() const { return freshSource; }
    bool isStarted() const { return running; }

private:
    int initialTries() const;

    Rules soundRules;
    int triesLeft; // -1: no limit
    bool running = false;
    bool freshSource = false;
};
