#include "windowfixture.h"

#include <QPushButton>
#include <QTest>

bool WindowFixture::open(const Clock *clock, TestSettings::Consent consent)
{
    m_window.reset();
    m_settings = std::make_unique<TestSettings>(consent);
    m_window = std::make_unique<MainWindow>(nullptr, clock, &m_settings->store());
    m_window->show();
    return QTest::qWaitForWindowExposed(m_window.get());
}

QPushButton *WindowFixture::programButton(int number) const
{
    return m_window->findChild<QPushButton *>(QStringLiteral("program%1").arg(number));
}
