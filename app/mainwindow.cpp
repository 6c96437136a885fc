#include "mainwindow.h"

#include "ambientplayer.h"
#include "ambientsound.h"
#include "audiothread.h"
#include "choicebuttonaccessible.h"
#include "comboboxaccessible.h"
#include "flashwarning.h"
#include "formfonts.h"
#include "formframes.h"
#include "generator.h"
#include "lightconsent.h"
#include "screensaverassertion.h"
#include "sessionplan.h"
#include "sessionschedule.h"
#include "stimulus.h"
#include "toneoutput.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QSemaphore>
#include <QSettings>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <memory>

namespace {
constexpr int tickIntervalMs = 20;
// How long the tone's thread is given to end at the end of the window, as the
// ambient sound's thread is; and how long the window waits for the tone's
// stop to fade and be played, beyond the output's own limit on a stop's fade
// (2 s). A fade that ended leaves the thread its whole time to end; one that
// did not (a thread held by a server that does not answer) leaves it what is
// left of its time from the start of the window's end.
constexpr int toneThreadEndMs = 3000;
constexpr int toneFadeWaitMs = 2500;
QString toneChangeNotice()
{
    return QStringLiteral(
        "Your changes will take effect during the next tone scheduled tone change.");
}
const Clock &systemClock()
{
    static const SteadyClock clock;
    return clock;
}
} // namespace

MainWindow::MainWindow(QWidget *parent, const Clock *timeSource, QSettings *settingsStore)
    : QMainWindow(parent), beatGenerator(nullptr), audioThread(nullptr), toneOutput(nullptr),
      form(new Ui_MainWindow), titleFont(), sessionScreen(nullptr), ambientPlayer(nullptr),
      tickTimer(nullptr), currentProgram(0), flickerFalling(0), sessionPhase(0), brightness(0.0f),
      sessionRunning(false),
      displaySleep(new ScreenSaverAssertion(QStringLiteral("A session is showing its light"))),
      sessionScreenActivated(false), clock(timeSource ? timeSource : &systemClock()),
      phaseClock(*this->clock), sessionClock(*this->clock), flickerClock(*this->clock),
      sessionSeconds(0), phaseSeconds(0), holdSeconds(0), finalRampSeconds(0), fromColor(),
      toColor(), currentColor(), programParameters(), rampFromFrequency(0), rampToFrequency(0),
      ownSettings(settingsStore ? nullptr
                                : std::make_unique<QSettings>(QStringLiteral("Veloria"),
                                                              QStringLiteral("Veloria"))),
      settings(settingsStore ? settingsStore : ownSettings.get()), flashWarning()
{
    // The program's main() has written all of the environment before its
    // first thread (ProcessEnvironment), and these write nothing then; in a
    // process without it they write the media back ends' part before the
    // window's threads start (docs/design.md, "The process environment").
    AmbientPlayer::prepareEnvironment();
    ComboBoxAccessible::install();
    form->setupUi(this);
    // Texts at the size the fixed layout was drawn for, whatever the
    // desktop's dots per inch; a text too wide for its label is drawn smaller.
    FormFonts::usePixelSizes(this);
    titleFont = form->selectedLabel->font();
    for (QLabel *label : {form->selectedLabel, form->label_3})
        FormFonts::setFittedText(label, label->text(), label->font());
    // The same for the texts on the desktop's default font, whatever its
    // size; the texts of one group in one size when any is drawn smaller.
    const std::array<QPushButton *, 11> buttons = programButtons();
    FormFonts::makeGroup({buttons.begin(), buttons.end()});
    FormFonts::makeGroup({form->Tone, form->Visualizer});
    FormFonts::makeGroup({form->label, form->hours, form->minutes});
    QStringList descriptions{form->sessionDescription->toHtml(), toneChangeNotice()};
    for (int n = 1; n <= ProgramCatalogue::count; ++n)
        descriptions << QString::fromUtf8(ProgramCatalogue::entry(n).description);
    FormFonts::setTextsShown(form->sessionDescription, descriptions);
    FormFonts::keepDefaultFontTextsFitted(this);
    for (QFrame *frame :
         {static_cast<QFrame *>(form->sessionDescription), form->frame, form->frame_2})
        FormFrames::keepEdges(frame);
    // The window has a fixed size: the window manager offers no Maximize.
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    // To a screen reader the programme buttons are checkable, the chosen one
    // checked.
    for (QPushButton *button : programButtons())
        ChoiceButtonAccessible::makeChoice(button);
    // The description is a Tab stop only while it has more than its box
    // shows, so that the keyboard can scroll it.
    QTextBrowser *description = form->sessionDescription;
    description->setFocusPolicy(Qt::NoFocus);
    connect(description->verticalScrollBar(), &QScrollBar::rangeChanged, description,
            [description](int, int maximum) {
                description->setFocusPolicy(maximum > 0 ? Qt::TabFocus : Qt::NoFocus);
            });
    initializeAudio();

    tickTimer = new QTimer(this);
    connect(tickTimer, SIGNAL(timeout()), this, SLOT(handleScreen()));
    tickTimer->start(tickIntervalMs);

    ambientPlayer = new AmbientPlayer(
        AmbientSound::path(QCoreApplication::applicationDirPath(), AmbientSound::PinkNoise)
            .value_or(QString()));

    for (QComboBox *length : {form->hours, form->minutes})
        connect(length, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                &MainWindow::announceMediaState);

    // Only closing the main window ends the program; the session screen, when
    // shown, must not keep it running on its own.
    sessionScreen.setAttribute(Qt::WA_QuitOnClose, false);
}

MainWindow::~MainWindow()
{
    // The tone's output goes first, while the window is still whole: the tick
    // stops and the session ends before it, so that no tick, no end of a
    // session and no restart of the tone or of the ambient sound can run
    // meanwhile. A tone still playing fades out first, as at Stop. Its
    // thread deletes the output (the output's own recovery stops with it)
    // and ends; one held up for good by an audio server that does not answer
    // is left behind, and the process ends without it.
    tickTimer->stop();
    delete flashWarning; // unanswered: nothing starts
    const bool tonePlays = sessionRunning;
    sessionRunning = false;
    sessionPhase = 0;
    // The ambient sound's thread ends meanwhile; the player's deletion below
    // waits for what is left of its time.
    ambientPlayer->end();
    QElapsedTimer ending;
    ending.start();
    const bool faded = !tonePlays || fadeOutTone(toneFadeWaitMs);
    const qint64 threadEndMs =
        faded ? toneThreadEndMs : std::max<qint64>(0, toneThreadEndMs - ending.elapsed());
    if (!audioThread->finish(int(threadEndMs))) {
        // The tone's thread is held inside a call to the server, and reads
        // the generator once the server answers: it is left to the process's
        // end with the thread.
        beatGenerator->setParent(nullptr);
        AudioThread::leaveToProcessEnd(beatGenerator);
    }
    delete audioThread;
    audioThread = nullptr;
    toneOutput = nullptr;
    delete ambientPlayer;
    ambientPlayer = nullptr;
    delete displaySleep; // releases what is held, also an inhibit still on its way
    displaySleep = nullptr;
    delete form;
}

bool MainWindow::fadeOutTone(int timeoutMs)
{
    // The generator closes on the tone's thread once the stop's fade has
    // been played, or the output's own limit on the fade has passed. The
    // semaphore outlives a wait that gave up.
    const auto faded = std::make_shared<QSemaphore>();
    const QMetaObject::Connection closing = connect(
        beatGenerator, &QIODevice::aboutToClose, beatGenerator, [faded] { faded->release(); },
        Qt::DirectConnection);
    toneOutput->stop();
    const bool ended = faded->tryAcquire(1, timeoutMs);
    disconnect(closing);
    return ended;
}

void MainWindow::initializeAudio()
{
    createAudioOutput();
    beatGenerator = new Generator(toneOutput->format().byteOrder(), this);
    beatGenerator->carrierFrequency = SessionPlan::carrierFrequency;
}

void MainWindow::createAudioOutput()
{
    audioThread = new AudioThread(QStringLiteral("tone output"));
    toneOutput = new ToneOutput;
    connect(toneOutput, SIGNAL(notify()), this, SLOT(resetGenerator()));
    // A new default device of the other byte order: the buffer is rebuilt
    // for it before the tone starts there.
    connect(toneOutput, &ToneOutput::byteOrderChanged, this, [this](QAudioFormat::Endian order) {
        beatGenerator->byteOrder = order;
        beatGenerator->generateData();
        if (sessionRunning)
            toneOutput->start(beatGenerator);
    });
    audioThread->adopt(toneOutput);
}

void MainWindow::resetGenerator()
{
    beatGenerator->generateData();
}

void MainWindow::on_comboBox_currentIndexChanged(int index)
{
    // "None" has no file: nothing is played.
    ambientPlayer->choose(
        AmbientSound::path(QCoreApplication::applicationDirPath(), index).value_or(QString()));
}

void MainWindow::enableButtons()
{
    setProgramButtonsEnabled(true);
}

void MainWindow::disableButtons()
{
    setProgramButtonsEnabled(false);
}

std::array<QPushButton *, 11> MainWindow::programButtons() const
{
    return {form->program1, form->program2,  form->program3, form->program4,
            form->program5, form->program6,  form->program7, form->program8,
            form->program9, form->program10, form->program11};
}

void MainWindow::setProgramButtonsEnabled(bool enabled)
{
    for (QPushButton *button : programButtons())
        button->setEnabled(enabled);
}

void MainWindow::handleScreen()
{
    if (!sessionRunning || sessionPhase == 0) {
        updateLabels();
        return;
    }

    // The box follows the light: it is unticked once the user has left the
    // screen (Escape hides it) or another window has taken over. A screen the
    // window manager has not activated yet has not been left.
    if (sessionScreen.isActiveWindow())
        sessionScreenActivated = true;
    else if (sessionScreenActivated || !sessionScreen.isVisible())
        form->Visualizer->setChecked(false);

    const float f = Stimulus::rampFraction(phaseClock.elapsed(), phaseSeconds);

    brightness = Stimulus::flickerBrightness(Stimulus::seconds(flickerClock.elapsed()),
                                             beatGenerator->beatFrequency, flickerFalling == 1);
    if (Stimulus::halfCycleOver(Stimulus::seconds(flickerClock.elapsed()),
                                beatGenerator->beatFrequency)) {
        flickerClock.restart();
        flickerFalling = 1 - flickerFalling;
    }
    if (brightness > 1.0f)
        brightness = 1.0f;

    beatGenerator->beatFrequency =
        float(Stimulus::rampFrequency(rampFromFrequency, rampToFrequency, f));

    if (SessionSchedule::phaseOver(phaseClock.elapsed(), phaseSeconds)) {
        ++sessionPhase;
        phaseClock.restart();
        switch (sessionPhase) {
        case SessionSchedule::hold:
        case SessionSchedule::finalRamp: {
            const SessionSchedule::Phase next =
                SessionSchedule(programParameters, sessionSeconds).phase(sessionPhase);
            phaseSeconds = sessionPhase == SessionSchedule::hold ? holdSeconds : finalRampSeconds;
            rampFromFrequency = next.fromFrequency;
            beatGenerator->beatFrequency = float(next.fromFrequency);
            rampToFrequency = next.toFrequency;
            fromColor = next.fromColor;
            toColor = next.toColor;
            break;
        }
        default: // the last phase is over
            on_startButton_clicked();
            sessionPhase = SessionSchedule::idle;
            sessionScreen.setVisible(false);
            break;
        }
    }

    handleColors(f);
    sessionScreen.setColor(Stimulus::outputComponent(brightness, currentColor.red),
                           Stimulus::outputComponent(brightness, currentColor.green),
                           Stimulus::outputComponent(brightness, currentColor.blue));
    setTimer(sessionSeconds - int(sessionClock.elapsed() / 1000));
}

void MainWindow::handleColors(float x)
{
    currentColor = Stimulus::interpolate(fromColor, toColor, x);
}

void MainWindow::on_startButton_clicked()
{
    if (currentProgram == 0) {
        showTitle(QStringLiteral("Select a session first!"));
        QApplication::beep();
        return;
    }

    if (sessionRunning) {
        // Fades the tone out, then stops it and rewinds and closes the
        // generator, on the tone's own thread.
        toneOutput->stop();
        ambientPlayer->stop();
        form->startButton->setText(QStringLiteral("Start"));
        FormFonts::fitDefaultFont(form->startButton);
        enableButtons();
        sessionRunning = false;
        updateLabels();
        displaySleep->release();
        announceMediaState();
        return;
    }

    if (LightConsent::mustWarn(form->Visualizer->checkState() != Qt::Unchecked,
                               LightConsent::accepted(*settings))) {
        warnBeforeTheLight(true);
        return;
    }

    sessionSeconds =
        SessionPlan::sessionSeconds(form->hours->currentIndex(), form->minutes->currentIndex());
    setTimer(sessionSeconds);
    if (form->Visualizer->checkState() != Qt::Unchecked) {
        showSessionScreen();
        displaySleep->take();
    }
    beatGenerator->secondaryTone = form->Tone->isChecked();
    handleStart();
    // Opens the generator and plays it on the default device of this moment,
    // whatever came and went since, on the tone's own thread.
    toneOutput->start(beatGenerator);
    form->startButton->setText(QStringLiteral("Stop"));
    FormFonts::fitDefaultFont(form->startButton);
    disableButtons();
    phaseClock.start();
    sessionClock.start();
    flickerClock.start();
    ambientPlayer->start();
    sessionRunning = true;
    announceMediaState();
}

void MainWindow::startSession()
{
    if (currentProgram != 0 && !sessionRunning)
        on_startButton_clicked();
}

void MainWindow::stopSession()
{
    if (sessionRunning)
        on_startButton_clicked();
}

MediaState MainWindow::mediaState() const
{
    MediaState state;
    state.playing = sessionRunning;
    state.programme = currentProgram;
    if (currentProgram != 0)
        state.title = QString::fromUtf8(ProgramCatalogue::entry(currentProgram).title);
    state.lengthSeconds = sessionRunning
                              ? sessionSeconds
                              : SessionPlan::sessionSeconds(form->hours->currentIndex(),
                                                            form->minutes->currentIndex());
    return state;
}

qint64 MainWindow::sessionElapsedMs() const
{
    return sessionRunning ? sessionClock.elapsed() : 0;
}

void MainWindow::announceMediaState()
{
    emit mediaStateChanged(mediaState());
}

void MainWindow::handleStart()
{
    const SessionSchedule schedule(programParameters, sessionSeconds);
    const SessionSchedule::Phase &first = schedule.phase(SessionSchedule::firstRamp);
    phaseSeconds = first.seconds;
    finalRampSeconds = schedule.phase(SessionSchedule::finalRamp).seconds;
    holdSeconds = schedule.phase(SessionSchedule::hold).seconds;
    rampFromFrequency = first.fromFrequency;
    beatGenerator->beatFrequency = float(first.fromFrequency);
    beatGenerator->generateData();
    rampToFrequency = first.toFrequency;
    fromColor = first.fromColor;
    currentColor = first.fromColor;
    toColor = first.toColor;
    sessionPhase = SessionSchedule::firstRamp;
}

void MainWindow::setTimer(int secondsLeft)
{
    showTitle(SessionPlan::windowCountdown(secondsLeft));
    sessionScreen.setTimer(SessionPlan::screenCountdown(secondsLeft).constData());
}

void MainWindow::showTitle(const QString &text)
{
    if (form->selectedLabel->text() != text)
        FormFonts::setFittedText(form->selectedLabel, text, titleFont);
}

void MainWindow::on_Tone_clicked()
{
    beatGenerator->secondaryTone = form->Tone->isChecked();
    if (sessionRunning) {
        FormFonts::showText(form->sessionDescription, toneChangeNotice());
    }
}

void MainWindow::on_Visualizer_clicked()
{
    if (form->Visualizer->isChecked() && sessionRunning) {
        if (LightConsent::mustWarn(true, LightConsent::accepted(*settings))) {
            warnBeforeTheLight(false);
            return;
        }
        showSessionScreen();
        displaySleep->take(); // a no-op while the start's assertion is still held
    }
}

void MainWindow::warnBeforeTheLight(bool beforeStart)
{
    if (flashWarning)
        return;
    flashWarning = new FlashWarning(this);
    flashWarning->setAttribute(Qt::WA_DeleteOnClose);
    // A consent that cannot be kept is said in the dialog, and once on
    // standard error; the answer still holds for this run.
    const QString notKept = LightConsent::whyNotKept(*settings);
    if (!notKept.isEmpty()) {
        flashWarning->addNotice(LightConsent::notKeptNotice(notKept));
        sayConsentNotKept(notKept);
    }
    connect(flashWarning, &QDialog::finished, this, [this, beforeStart](int result) {
        const bool accepted = result == QDialog::Accepted;
        if (accepted && !LightConsent::accept(*settings))
            sayConsentNotKept(QStringLiteral("%1 cannot be written")
                                  .arg(QDir::toNativeSeparators(settings->fileName())));
        // Meanwhile the tick may have unticked the box (the light is not up).
        form->Visualizer->setChecked(accepted);
        if (beforeStart) {
            if (!sessionRunning)
                on_startButton_clicked();
        } else if (accepted) {
            on_Visualizer_clicked();
        }
    });
    // Window-modal: the main window takes no input until it is answered.
    flashWarning->open();
}

void MainWindow::sayConsentNotKept(const QString &why)
{
    if (consentNotKeptSaid)
        return;
    consentNotKeptSaid = true;
    qWarning("%s", qUtf8Printable(LightConsent::notKeptNotice(why)));
}

void MainWindow::showSessionScreen()
{
    sessionScreenActivated = false;
    // The light belongs to this window: window managers keep it with it (it
    // has no parent widget, being a window of its own).
    sessionScreen.winId();
    if (QWindow *own = windowHandle())
        sessionScreen.windowHandle()->setTransientParent(own);
    sessionScreen.showFullScreen();
}

void MainWindow::updateLabels()
{
    if (currentProgram < 1 || currentProgram > ProgramCatalogue::count)
        return;
    const ProgramEntry &program = ProgramCatalogue::entry(currentProgram);
    showTitle(QString::fromUtf8(program.title));
    const QString description = QString::fromUtf8(program.description);
    if (form->sessionDescription->toPlainText() != description)
        FormFonts::showText(form->sessionDescription, description);
}

void MainWindow::selectProgram(int number)
{
    const std::array<QPushButton *, 11> buttons = programButtons();
    for (int n = 1; n <= int(buttons.size()); ++n)
        ChoiceButtonAccessible::setChosen(buttons[size_t(n - 1)], n == number);
    currentProgram = number;
    programParameters = ProgramCatalogue::entry(number).plan;
    updateLabels();
    announceMediaState();
}

void MainWindow::on_program1_clicked()
{
    selectProgram(1);
}
void MainWindow::on_program2_clicked()
{
    selectProgram(2);
}
void MainWindow::on_program3_clicked()
{
    selectProgram(3);
}
void MainWindow::on_program4_clicked()
{
    selectProgram(4);
}
void MainWindow::on_program5_clicked()
{
    selectProgram(5);
}
void MainWindow::on_program6_clicked()
{
    selectProgram(6);
}
void MainWindow::on_program7_clicked()
{
    selectProgram(7);
}
void MainWindow::on_program8_clicked()
{
    selectProgram(8);
}
void MainWindow::on_program9_clicked()
{
    selectProgram(9);
}
void MainWindow::on_program10_clicked()
{
    selectProgram(10);
}
void MainWindow::on_program11_clicked()
{
    selectProgram(11);
}
