/*
 * Gives each opened window fresh settings and finds its buttons by object name.
 */
#include "windowfixture.h"

#include <QPushButton>
#include <QTest>

bool WindowFixture::open(const Clock *clock, TestSettings::Consent consent)
{
    // The old window points into the old settings, so it must go before they do.
    mainWindow.reset();
    settingsStore = std::make_unique<TestSettings>(consent);
    mainWindow = std::make_unique<MainWindow>(nullptr, clock, &settingsStore->store());
    mainWindow->show();
    return QTest::qWaitForWindowExposed(mainWindow.get());
}

QPushButton *WindowFixture::programButton(int number) const
{
    return mainWindow->findChild<QPushButton *>(QStringLiteral("program%1").arg(number));
}
