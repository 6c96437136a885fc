// Without any audio server the program still starts, a session's output
// waits quietly for one, and nothing is shown or blocks the window.

#include "testmain.h"
#include "windowfixture.h"

#include <QtTest>

class TestAudioNoServer : public QObject
{
    Q_OBJECT

private slots:
    void startsAndPlaysNothingQuietly();
};

void TestAudioNoServer::startsAndPlaysNothingQuietly()
{
    QVERIFY2(qEnvironmentVariableIsSet("VELORIA_TEST_DESKTOP") &&
                 !qEnvironmentVariableIsSet("VELORIA_TEST_SINK"),
             "run inside tools/test-desktop --no-audio");
    QVERIFY(QAudioDeviceInfo::defaultOutputDevice().isNull());

    WindowFixture window;
    QVERIFY(window.open());
    const MainWindowInspector inspect = window.inspect();
    Generator *generator = inspect.beatGenerator();
    QAudioOutput *output = inspect.audioOutput();
    QVERIFY(generator);
    QVERIFY(output);
    QCOMPARE(generator->carrierFrequency, 396.0f);

    generator->beatFrequency = 10.0f;
    generator->generateData();
    inspect.toneOutput()->start(generator);
    QTRY_VERIFY_WITH_TIMEOUT(generator->isOpen(), 20000);
    // The output waits for a server to connect to, trying again now and
    // then, and plays nothing.
    QVERIFY(output->state() != QAudio::ActiveState);

    // The window goes on: the event loop runs, nothing pops up.
    bool fired = false;
    QTimer::singleShot(20, [&] { fired = true; });
    QTRY_VERIFY_WITH_TIMEOUT(fired, 2000);
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY2(w == &window.window() || !w->isVisible(), w->metaObject()->className());
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(output->processedUSecs(), 0);

    inspect.toneOutput()->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!generator->isOpen(), 20000);
}

VELORIA_TEST_MAIN(TestAudioNoServer)
#include "tst_audionoserver.moc"
