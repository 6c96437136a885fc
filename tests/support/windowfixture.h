#pragma once

#include "mainwindowinspector.h"

#include <memory>

class Clock;
class QPushButton;

// The main window a test drives: made and shown by open(), deleted by close()
// or with the fixture.
class WindowFixture
{
public:
    // Makes a new window and shows it; false when it is not exposed within
    // Qt Test's usual 5 s. The window reads its time from `clock` when one is
    // given (it must outlive the window), else from the real clock.
    bool open(const Clock *clock = nullptr);
    void close() { m_window.reset(); }
    bool isOpen() const { return m_window != nullptr; }

    // Only while open.
    MainWindow &window() const { return *m_window; }
    MainWindowInspector inspect() const { return {*m_window}; }
    // The button of programme `number`, 1..ProgramCatalogue::count.
    QPushButton *programButton(int number) const;

private:
    std::unique_ptr<MainWindow> m_window;
};
