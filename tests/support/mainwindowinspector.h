#pragma once

#include "generator.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QAudioOutput>

// Read-only access to a MainWindow's state for the tests. Widgets are reached
// through the form; tests drive them with real input events.
struct MainWindowInspector
{
    const MainWindow &window;

    const Ui_MainWindow &form() const { return *window.form; }
    int currentProgram() const { return window.currentProgram; }
    const SessionProgram &programParameters() const { return window.programParameters; }
    bool sessionRunning() const { return window.sessionRunning; }
    int sessionPhase() const { return window.sessionPhase; }
    Generator *beatGenerator() const { return window.beatGenerator; }
    QAudioOutput *audioOutput() const { return window.audioOutput; }
    const QAudioFormat &audioFormat() const { return window.audioFormat; }
    Phonon::MediaObject *ambientPlayer() const { return window.ambientPlayer; }
    const SessionScreen &sessionScreen() const { return window.sessionScreen; }

    // Lock and unlock the programme buttons as the session logic does.
    static void disableButtons(MainWindow &w) { w.disableButtons(); }
    static void enableButtons(MainWindow &w) { w.enableButtons(); }
};
