#pragma once

#include "clock.h"
#include "mediastate.h"
#include "sessionprogram.h"
#include "sessionscreen.h"

#include <QFont>
#include <QMainWindow>
#include <QPointer>

#include <array>
#include <memory>

class AmbientPlayer;
class AudioThread;
class DisplaySleepAssertion;
class FlashWarning;
class Generator;
class QPushButton;
class QSettings;
class QTimer;
class ToneOutput;
class Ui_MainWindow;

// The one window of the program. It owns everything else and runs the session
// logic on a 20 ms tick that lives as long as the window: while no session
// runs, the tick only shows the selected programme again; while one runs, it
// moves the beat, the light and the countdown along the session's plan.
//
// Sessions are timed by `timeSource`, the system's monotonic clock unless another
// is given; it must outlive the window.
//
// Until the light's consent is given, a Start with the Visualizer box ticked
// shows the flashing-light warning (FlashWarning) instead, and the session
// starts once it is answered: with the light, the consent then kept
// (LightConsent), or without it, the box unticked. Ticking the box during a
// session asks the same before the light is shown. The consent lives in
// `settingsStore`, the user's settings (QSettings "Veloria", "Veloria") unless
// another is given; it must outlive the window.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr, const Clock *timeSource = nullptr,
                        QSettings *settingsStore = nullptr);
    // Ends a running session cleanly: the tone faded out as Stop fades it
    // (waited for, bounded), the audio stopped, the display-sleep assertion
    // released. The tick and the session stop before anything is torn down;
    // the tone's and the ambient sound's threads are given 3 s from there.
    ~MainWindow() override;

    // Lock and unlock the eleven programme buttons, program1 first; no other
    // widget changes.
    void enableButtons();
    void disableButtons();

    // What the desktop's media controls show of the session.
    MediaState mediaState() const;
    // The running session's elapsed time, ms; 0 while none runs.
    qint64 sessionElapsedMs() const;

public slots:
    // From outside the window (the desktop's media controls): Start as the
    // button does, when a programme is chosen and no session runs; Stop as
    // the button does, when one runs. Otherwise nothing.
    void startSession();
    void stopSession();

signals:
    // The programme, the chosen length or whether a session runs may have
    // changed.
    void mediaStateChanged(const MediaState &state);

private slots:
    // Selects the ambient sound for a combo box index; during a session the
    // new sound starts at once, from its beginning.
    void on_comboBox_currentIndexChanged(int index);
    // Rebuilds the binaural buffer at the beat frequency of the moment; the
    // audio output asks for it after every 15 s it has played.
    void resetGenerator();
    // Ticking the box during a session shows the light again (after the
    // warning, while the light's consent has not been given).
    void on_Visualizer_clicked();
    // One 20 ms tick.
    void handleScreen();
    // Sets the secondary tone for the next rebuild; during a session, says
    // so in the description box.
    void on_Tone_clicked();
    void on_program1_clicked();
    void on_program2_clicked();
    void on_program3_clicked();
    void on_program4_clicked();
    void on_program5_clicked();
    void on_program6_clicked();
    void on_program7_clicked();
    void on_program8_clicked();
    void on_program9_clicked();
    void on_program10_clicked();
    void on_program11_clicked();
    // Start, or stop a running session; without a programme, asks for one.
    // The tick calls it to stop a session that has run its course.
    void on_startButton_clicked();

private:
    friend struct MainWindowInspector; // read-only view for the tests

    // Shows the selected programme's title and description; does nothing while
    // none is selected. A widget that already shows the text is left alone, so
    // the idle tick neither resets the description's scroll position nor lays
    // its document out again.
    void updateLabels();
    void selectProgram(int number);
    // program1 to program11, in that order.
    void setProgramButtonsEnabled(bool enabled);
    std::array<QPushButton *, 11> programButtons() const;
    // Creates the tone's (stopped) output on the audio thread, which
    // negotiates the stream format with the default output device, and the
    // generator in the agreed byte order. Without a usable device everything
    // is still created; starting the output then fails quietly.
    void initializeAudio();
    // Fades the tone out as Stop does and waits, up to `timeoutMs`, until the
    // fade has been played and the output stopped; returns whether it was.
    bool fadeOutTone(int timeoutMs);
    void createAudioOutput();
    // Builds the phase plan and the first ramp, and the first buffer at the
    // start frequency.
    void handleStart();
    // Writes the countdown into the title label and the session screen.
    void setTimer(int secondsLeft);
    // Shows text in the title label, smaller than titleFont where it would
    // not fit; a text already shown is left alone.
    void showTitle(const QString &text);
    // Sets currentColor to fraction x of the way from fromColor to toColor.
    void handleColors(float x);
    void showSessionScreen();
    // Shows the flashing-light warning (once at a time). Its answer starts the
    // session (beforeStart) or, accepted, shows the light of the running one;
    // declined, the Visualizer box is unticked.
    void warnBeforeTheLight(bool beforeStart);
    void announceMediaState();
    // Says on standard error, once for the window's life, that the light's
    // consent cannot be kept, and why.
    void sayConsentNotKept(const QString &why);

    Generator *beatGenerator; // child of the window
    AudioThread *audioThread; // owned; where the tone's output lives and pulls
    ToneOutput *toneOutput;   // lives on audioThread, which deletes it; plays beatGenerator
                              // during a session
    Ui_MainWindow *form;
    QFont titleFont;              // selectedLabel's font as the form sizes it, in pixels
    SessionScreen sessionScreen;  // the full-screen light, a hidden top-level window of its own
    AmbientPlayer *ambientPlayer; // owned; created stopped on the pink-noise file
    QTimer *tickTimer;            // child; the 20 ms tick, for the window's whole life
    int currentProgram;           // 1..11, 0 while none is selected
    int flickerFalling; // 0 while the flicker brightness rises, 1 while it falls; kept across
                        // sessions
    int sessionPhase;   // 0 idle, 1 first ramp, 2 hold, 3 final ramp (SessionSchedule's)
    float brightness;   // this tick's flicker brightness, at most 1
    bool sessionRunning;
    DisplaySleepAssertion *displaySleep; // owned; held while a session shows the light
    // Whether the session screen has been the active window since it was last
    // shown: until the window manager has activated it, it is not "left".
    bool sessionScreenActivated;
    const Clock *clock;
    Stopwatch phaseClock;   // restarted at each phase change
    Stopwatch sessionClock; // drives the countdown
    Stopwatch flickerClock; // restarted at each flicker half-cycle
    int sessionSeconds;     // planned length of the session
    int phaseSeconds;       // planned length of the current phase
    int holdSeconds;
    int finalRampSeconds;
    RgbColor fromColor; // colour at the start of the current phase
    RgbColor toColor;   // colour at its end
    RgbColor currentColor;
    SessionProgram programParameters;
    int rampFromFrequency; // beat frequency at the start of the current phase, Hz
    int rampToFrequency;   // and at its end

    std::unique_ptr<QSettings> ownSettings; // the user's, when no settings were given
    QSettings *settings;                    // where the light's consent is kept
    QPointer<FlashWarning> flashWarning;    // child while it is shown
    bool consentNotKeptSaid = false;
};
