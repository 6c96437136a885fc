#include "mainwindow.h"

#include "ui_mainwindow.h"

#include <QTimer>

namespace {
constexpr int tickIntervalMs = 20;
}

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), form(new Ui_MainWindow), currentProgram(0), flickerFalling(0),
      sessionPhase(0), sessionRunning(false), programParameters()
{
    form->setupUi(this);

    QTimer *tick = new QTimer(this);
    connect(tick, SIGNAL(timeout()), this, SLOT(handleScreen()));
    tick->start(tickIntervalMs);
}

MainWindow::~MainWindow()
{
    delete form;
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
