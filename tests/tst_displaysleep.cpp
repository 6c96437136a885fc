// Keeping the display awake through the screen-saver service on the test
// desktop's private session bus, against a stand-in service: the assertion
// on its own, ending while its replies are on their way or in.

#include "screensaverassertion.h"
#include "screensaverstandin.h"

#include <QDBusConnection>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {
constexpr int slowReplyMs = 300;

QList<uint> sorted(QList<uint> cookies)
{
    std::sort(cookies.begin(), cookies.end());
    return cookies;
}

QList<uint> cookiesOf(const QList<ScreenSaverStandIn::Inhibit> &inhibits)
{
    QList<uint> cookies;
    for (const ScreenSaverStandIn::Inhibit &inhibit : inhibits)
        cookies.append(inhibit.cookie);
    return cookies;
}
} // namespace

class TestDisplaySleep : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // The assertion on its own, ending while replies are on their way or in.
    void assertionEnds_data();
    void assertionEnds();

private:
    std::unique_ptr<ScreenSaverStandIn> m_service;
};

void TestDisplaySleep::init()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run inside tools/test-desktop");
    m_service = std::make_unique<ScreenSaverStandIn>();
    QVERIFY(m_service->registerOnBus());
}

void TestDisplaySleep::cleanup()
{
    m_service.reset();
}

void TestDisplaySleep::assertionEnds_data()
{
    QTest::addColumn<QString>("steps"); // t: take, r: release, all before any reply
    QTest::addColumn<bool>("heldAtEnd");
    QTest::addColumn<bool>("answered"); // whether the replies came before the end
    for (const bool answered : {false, true}) {
        const char *when = answered ? "answered" : "on their way";
        QTest::addRow("taken, replies %s", when) << "t" << true << answered;
        QTest::addRow("taken and released, replies %s", when) << "tr" << false << answered;
        QTest::addRow("taken, released, taken again, replies %s", when)
            << "trt" << true << answered;
        QTest::addRow("taken and released twice, replies %s", when) << "trtr" << false << answered;
    }
}

void TestDisplaySleep::assertionEnds()
{
    QFETCH(QString, steps);
    QFETCH(bool, heldAtEnd);
    QFETCH(bool, answered);
    m_service->setReplyDelay(slowReplyMs);
    auto assertion = std::make_unique<ScreenSaverAssertion>(QStringLiteral("test"));
    for (const QChar step : steps) {
        if (step == QLatin1Char('t'))
            assertion->take();
        else
            assertion->release();
    }
    QCOMPARE(assertion->isHeld(), heldAtEnd);
    QCOMPARE(m_service->answeredInhibits(), 0);
    const int takes = int(steps.count(QLatin1Char('t')));
    if (answered) {
        // Replies to released assertions are undone as they come.
        QTRY_COMPARE(m_service->answeredInhibits(), takes);
        QTest::qWait(50); // let the replies reach the assertion
        QTRY_COMPARE(m_service->uninhibits().size(), heldAtEnd ? takes - 1 : takes);
    }

    // By the time the assertion is gone, every inhibit has been undone once.
    assertion.reset();
    QCOMPARE(m_service->inhibits().size(), takes);
    QCOMPARE(sorted(m_service->uninhibits()), sorted(cookiesOf(m_service->inhibits())));
    QVERIFY(m_service->flush());
    QCOMPARE(sorted(m_service->uninhibits()), sorted(cookiesOf(m_service->inhibits())));
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Veloria"));
    TestDisplaySleep test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_displaysleep.moc"
