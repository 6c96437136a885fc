#pragma once

#include "mainwindowinspector.h"
#include "testsettings.h"

#include <memory>

class Clock;
class QPushButton;

// The main window a test drives: made and shown by open(), deleted by close()
// or with the fixture. Its settings are the fixture's own (TestSettings),
// with the light's consent given unless open() is told otherwise, so that a
// session with the light starts at once.
class WindowFixture
{
public:
    // Makes a new window and shows it; false when it is not exposed within
    // Qt Test's usual 5 s. The window reads its time from `clock` when one is
    // given (it must outlive the window), else from the real clock.
    bool open(const Clock *clock = nullptr,
              TestSettings::Consent consent = TestSettings::ConsentGiven);
    void close() { mainWindow.reset(); }
    bool isOpen() const { return mainWindow != nullptr; }

    // Only while open.
    MainWindow &window() const { return *mainWindow; }
    MainWindowInspector inspect() const { return {*mainWindow}; }
    TestSettings &settings() const { return *settingsStore; }
    // The button of programme `number`, 1..ProgramCatalogue::count.
    QPushButton *programButton(int number) const;

private:
    // Declared first: the window, which keeps a pointer to them, goes first.
    std::unique_ptr<TestSettings> settingsStore;
    std::unique_ptr<MainWindow> mainWindow;
};
