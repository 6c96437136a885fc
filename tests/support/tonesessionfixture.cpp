/*
 * Shows a window, sets it to the tone alone and has the sink recording before a test clicks Start;
 * clickStart() and firstSound() then work on that window and recorder.
 */
#include "tonesessionfixture.h"

#include <QTest>

namespace {
constexpr int noSoundIndex = 4; // "None": the tone alone
} // namespace

void ToneSessionFixture::chooseToneAlone(MainWindowInspector inspect)
{
    inspect.form().comboBox->setCurrentIndex(noSoundIndex);
    inspect.form().Visualizer->setChecked(false);
    QTest::mouseClick(inspect.form().program1, Qt::LeftButton);
}

bool ToneSessionFixture::open(int speed)
{
    // Lets open() be called again, whichever step the last call failed at.
    close();
    if (speed != 1)
        scaledClock = std::make_unique<ScaledClock>(speed);
    // At speed 1 the clock pointer is null here, so the window takes the real clock.
    if (!windowFixture.open(scaledClock.get())) {
        qWarning("the window was not exposed");
        return false;
    }
    chooseToneAlone(inspect());
    sinkRecorder = std::make_unique<SinkRecorder>();
    if (!sinkRecorder->start()) {
        qWarning("the sink's recorder did not start");
        return false;
    }
    if (!QTest::qWaitFor([this] { return sinkRecorder->recordedFrames() > 0; }, 5000)) {
        qWarning("the sink's recording did not begin within 5 s");
        return false;
    }
    return true;
}

void ToneSessionFixture::close()
{
    // The clock goes last, since the window may read it until it is deleted.
    sinkRecorder.reset();
    windowFixture.close();
    scaledClock.reset();
}

QByteArray ToneSessionFixture::clickStart()
{
    QTest::mouseClick(inspect().form().startButton, Qt::LeftButton);
    return inspect().beatGenerator()->pcmBuffer;
}

qint64 ToneSessionFixture::firstSound(qint64 frames, QByteArray *recording) const
{
    return sinkRecorder->waitForSound(0, frames, recording, 20000);
}
