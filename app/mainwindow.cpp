#include "mainwindow.h"

#include "ambientsound.h"
#include "audiosetup.h"
#include "generator.h"
#include "ui_mainwindow.h"

#include <phonon/MediaObject>
#include <phonon/MediaSource>

#include <QAudioOutput>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

namespace {
constexpr int tickIntervalMs = 20;
constexpr float carrierFrequency = 396.0f;
// The generator's buffer lasts 15 s; the output asks for a rebuild as often.
constexpr int rebuildIntervalMs = 15000;

// A media source naming a local path (the string constructor is deprecated).
Phonon::MediaSource ambientSource(const QString &path)
{
    return Phonon::MediaSource(QUrl::fromLocalFile(path));
}
} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), audioDevice(QAudioDeviceInfo::defaultOutputDevice()),
      beatGenerator(nullptr), audioOutput(nullptr), audioFormat(), form(new Ui_MainWindow),
      sessionScreen(nullptr), ambientPlayer(nullptr), currentProgram(0), flickerFalling(0),
      sessionPhase(0), sessionRunning(false), programParameters()
{
    form->setupUi(this);
    initializeAudio();

    QTimer *tick = new QTimer(this);
    connect(tick, SIGNAL(timeout()), this, SLOT(handleScreen()));
    tick->start(tickIntervalMs);

    ambientPlayer =
        Phonon::createPlayer(Phonon::MusicCategory,
                             ambientSource(AmbientSound::path(
                                 QCoreApplication::applicationDirPath(), AmbientSound::PinkNoise)));
    connect(ambientPlayer, SIGNAL(aboutToFinish()), this, SLOT(replayMedia()));
}

MainWindow::~MainWindow()
{
    // The audio output goes first, while the window is still whole: tearing
    // down a PulseAudio stream that still pulls can abort the program, and the
    // output's destructor runs the event loop, which must not reach widgets
    // that the base class is already deleting.
    if (audioOutput) {
        audioOutput->stop();
        delete audioOutput;
        audioOutput = nullptr;
    }
    if (beatGenerator)
        beatGenerator->stop();
    delete form;
    delete ambientPlayer;
}

void MainWindow::initializeAudio()
{
    const QAudioDeviceInfo device = QAudioDeviceInfo::defaultOutputDevice();
    audioFormat = AudioSetup::negotiate(
        AudioSetup::requestedFormat(),
        [&device](const QAudioFormat &f) { return device.isFormatSupported(f); },
        [&device](const QAudioFormat &f) { return device.nearestFormat(f); });
    beatGenerator = new Generator(audioFormat.byteOrder(), this);
    beatGenerator->carrierFrequency = carrierFrequency;
    createAudioOutput();
}

void MainWindow::createAudioOutput()
{
    audioOutput = nullptr;
    audioOutput = new QAudioOutput(audioDevice, audioFormat, this);
    audioOutput->setNotifyInterval(rebuildIntervalMs);
    connect(audioOutput, SIGNAL(notify()), this, SLOT(resetGenerator()));
}

void MainWindow::resetGenerator()
{
    beatGenerator->generateData();
}

void MainWindow::on_comboBox_currentIndexChanged(int index)
{
    const QString path = AmbientSound::path(QCoreApplication::applicationDirPath(), index);
    if (sessionRunning)
        ambientPlayer->stop();
    ambientPlayer->setCurrentSource(ambientSource(path));
    if (sessionRunning)
        ambientPlayer->play();
}

void MainWindow::replayMedia()
{
    // The back end announces the end once it has read the whole file ahead,
    // seconds before the sound actually ends; seeking back then would cut off
    // what is still to be heard. Queueing the file again lets it play to its
    // end and carry on from the start without a gap. Only a real file is
    // queued: "None" names the application directory, which plays nothing
    // and would be announced as finished again at once.
    const Phonon::MediaSource source = ambientPlayer->currentSource();
    if (source.url().isLocalFile() && QFileInfo(source.url().toLocalFile()).isFile())
        ambientPlayer->enqueue(source);
}

void MainWindow::enableButtons()
{
    for (QPushButton *button : {form->program1, form->program2, form->program3, form->program4,
                                form->program5, form->program6, form->program7, form->program8,
                                form->program9, form->program10, form->program11})
        button->setEnabled(true);
}

void MainWindow::disableButtons()
{
    for (QPushButton *button : {form->program1, form->program2, form->program3, form->program4,
                                form->program5, form->program6, form->program7, form->program8,
                                form->program9, form->program10, form->program11})
        button->setEnabled(false);
}

void MainWindow::handleScreen()
{
    if (!sessionRunning || sessionPhase == 0) {
        updateLabels();
        return;
    }
}

void MainWindow::updateLabels()
{
    if (currentProgram < 1 || currentProgram > ProgramCatalogue::count)
        return;
    const ProgramEntry &program = ProgramCatalogue::entry(currentProgram);
    const QString title = QString::fromUtf8(program.title);
    if (form->selectedLabel->text() != title)
        form->selectedLabel->setText(title);
    const QString description = QString::fromUtf8(program.description);
    if (form->sessionDescription->toPlainText() != description)
        form->sessionDescription->setText(description);
}

void MainWindow::selectProgram(int number)
{
    currentProgram = number;
    programParameters = ProgramCatalogue::entry(number).plan;
    updateLabels();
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
