#pragma once

#include "sessionprogram.h"
#include "sessionscreen.h"

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QMainWindow>

class Generator;
class QAudioOutput;
class Ui_MainWindow;
namespace Phonon {
class MediaObject;
}

// The one window of the program. It owns everything else and runs the session
// logic on a 20 ms tick that lives as long as the window: while no session
// runs, the tick only shows the selected programme again.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Lock and unlock the eleven programme buttons, program1 first; no other
    // widget changes.
    void enableButtons();
    void disableButtons();

private slots:
    // Selects the ambient sound for a combo box index; during a session the
    // new sound starts at once, from its beginning.
    void on_comboBox_currentIndexChanged(int index);
    // Keeps the ambient sound looping: the back end asks for what follows the
    // current file shortly before it runs out.
    void replayMedia();
    // Rebuilds the binaural buffer at the beat frequency of the moment; the
    // audio output asks for it after every 15 s it has played.
    void resetGenerator();
    void handleScreen();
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

private:
    friend struct MainWindowInspector; // read-only view for the tests

    // Shows the selected programme's title and description; does nothing while
    // none is selected. A widget that already shows the text is left alone, so
    // the idle tick neither resets the description's scroll position nor lays
    // its document out again.
    void updateLabels();
    void selectProgram(int number);
    // Negotiates the stream format with the default output device and creates
    // the generator and the (stopped) audio output. Without a usable device
    // everything is still created; starting the output then fails quietly.
    void initializeAudio();
    void createAudioOutput();

    QAudioDeviceInfo audioDevice; // the default output device at start-up
    Generator *beatGenerator;     // child of the window
    QAudioOutput *audioOutput;    // child of the window, pulls from beatGenerator
    QAudioFormat audioFormat;
    Ui_MainWindow *form;
    SessionScreen sessionScreen; // the full-screen light, a hidden top-level window of its own
    Phonon::MediaObject *ambientPlayer; // owned; created stopped on the pink-noise file
    int currentProgram;                 // 1..11, 0 while none is selected
    int flickerFalling;                 // 0 while the flicker brightness rises, 1 while it falls
    int sessionPhase;                   // 0 idle, 1 first ramp, 2 hold, 3 final ramp
    bool sessionRunning;
    SessionProgram programParameters;
};
