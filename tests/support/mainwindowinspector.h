#pragma once

#include "ambientplayer.h"
#include "flashwarning.h"
#include "generator.h"
#include "mainwindow.h"
#include "toneoutput.h"
#include "ui_mainwindow.h"

#include <phonon/MediaObject>

#include <QAudioOutput>
#include <QTest>

// A test's view into a MainWindow: its state, read-only, and the private
// operations a test drives directly (a tick at a moment the test chooses).
// Widgets are reached through the form; tests drive them with real input.
// The form's header comes with the library veloria_testwindow, which has it
// generated once for every test that links it.
struct MainWindowInspector
{
    MainWindow &window;

    const Ui_MainWindow &form() const { return *window.form; }
    int currentProgram() const { return window.currentProgram; }
    const SessionProgram &programParameters() const { return window.programParameters; }
    bool sessionRunning() const { return window.sessionRunning; }
    int sessionPhase() const { return window.sessionPhase; }
    int sessionSeconds() const { return window.sessionSeconds; }
    int phaseSeconds() const { return window.phaseSeconds; }
    int holdSeconds() const { return window.holdSeconds; }
    int finalRampSeconds() const { return window.finalRampSeconds; }
    int flickerFalling() const { return window.flickerFalling; }
    float brightness() const { return window.brightness; }
    const RgbColor &currentColor() const { return window.currentColor; }
    Generator *beatGenerator() const { return window.beatGenerator; }
    ToneOutput *toneOutput() const { return window.toneOutput; }
    // The tone output's current QAudioOutput, once its thread has made the
    // first one (waited for up to 30 s: the first list of devices loads the
    // audio back ends, slow in a sanitized build on a loaded machine), and
    // its format. The output lives on the tone's thread: a test reads it,
    // and drives it through ToneOutput.
    QAudioOutput *audioOutput() const
    {
        if (!window.toneOutput->output())
            (void)QTest::qWaitFor([this] { return window.toneOutput->output() != nullptr; }, 30000);
        return window.toneOutput->output();
    }
    QAudioFormat audioFormat() const { return window.toneOutput->format(); }
    // The realm of the device the tone's thread chose for its first output
    // (null before); waits for that thread.
    QString toneDeviceRealm() const;
    QTimer *tickTimer() const { return window.tickTimer; }
    QTimer *toneRecovery() const { return window.toneOutput->retryTimer; }
    AmbientPlayer &ambient() const { return *window.ambientPlayer; }
    // The ambient player once its media object has been made on the
    // player's thread (waited for up to 30 s, as the tone's output above),
    // else null.
    AmbientPlayer *ambientPlayer() const
    {
        if (!window.ambientPlayer->hasMediaObject())
            (void)QTest::qWaitFor([this] { return window.ambientPlayer->hasMediaObject(); }, 30000);
        return window.ambientPlayer->hasMediaObject() ? window.ambientPlayer : nullptr;
    }
    SessionScreen &sessionScreen() const { return window.sessionScreen; }
    // The flashing-light warning while it is shown, else null.
    FlashWarning *flashWarning() const { return window.flashWarning; }
    bool displaySleepHeld() const;
    // The display-sleep assertion is held through the screen-saver service,
    // and the service's cookie for it has reached the window.
    bool displaySleepCookieHeld() const;

    // Has the tone's output ask for a rebuild, as it does after every 15 s it
    // has played, from the thread the output lives on.
    void requestRebuildFromAudioThread() const
    {
        QMetaObject::invokeMethod(window.toneOutput, "notify", Qt::QueuedConnection);
    }
    // One tick, as the 20 ms timer would run it.
    void tick() const { window.handleScreen(); }
    // Runs the event loop until the window's own 20 ms timer has run the tick
    // `count` more times; false when it has not within `timeoutMs`.
    bool waitForTicks(int count, int timeoutMs = 10000) const;
    // Lock and unlock the programme buttons as the session logic does.
    void disableButtons() const { window.disableButtons(); }
    void enableButtons() const { window.enableButtons(); }
};
