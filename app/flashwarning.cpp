/*
 * Puts the warning's texts and two buttons into a dialog and turns a click into the dialog's
 * result, which is how the answer reaches the caller. The constructor gives the texts a layout of
 * their own above the buttons, and addNotice() appends to that layout later. The same words go
 * into the accessible description, so what is seen and what is read out grow together.
 */
#include "flashwarning.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const char title[] = "Flashing light warning";
const char heading[] = "The light flashes. Is it safe for you?";
const char body[] =
    "While the Visualizer box is ticked, the whole screen flashes between dark and full "
    "brightness 1.5 to 13.5 times a second, often in saturated red. Flashing at these rates can "
    "trigger seizures.\n\n"
    "Do not use the light if you have photosensitive epilepsy or have ever had a seizure, or if "
    "anyone who can see the screen has.\n\n"
    "Press Escape at any moment to leave the light; the session goes on with its sound.\n\n"
    "Sound only runs this session without the light and unticks Visualizer. Show the light is "
    "remembered: later sessions start without asking.";
} // namespace

FlashWarning::FlashWarning(QWidget *parent)
    : QDialog(parent), soundOnly(new QPushButton(QStringLiteral("Sound only"), this)),
      showLight(new QPushButton(QStringLiteral("Show the light"), this)), texts(new QVBoxLayout)
{
    setObjectName(QStringLiteral("FlashWarning"));
    setWindowTitle(QString::fromUtf8(title));
    setAccessibleName(QString::fromUtf8(title));
    setAccessibleDescription(QString::fromUtf8(heading) + QLatin1Char('\n') +
                             QString::fromUtf8(body));

    auto *headingLabel = new QLabel(QString::fromUtf8(heading), this);
    QFont bold = headingLabel->font();
    bold.setBold(true);
    headingLabel->setFont(bold);
    headingLabel->setWordWrap(true);
    auto *bodyLabel = new QLabel(QString::fromUtf8(body), this);
    bodyLabel->setWordWrap(true);
    bodyLabel->setTextFormat(Qt::PlainText);

    soundOnly->setObjectName(QStringLiteral("soundOnly"));
    showLight->setObjectName(QStringLiteral("showLight"));
    // Enter pressed as the dialog opens gives the same answer as Escape, which QDialog itself
    // turns into reject().
    soundOnly->setDefault(true);
    connect(soundOnly, &QPushButton::clicked, this, &QDialog::reject);
    connect(showLight, &QPushButton::clicked, this, &QDialog::accept);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(showLight);
    buttons->addWidget(soundOnly);
    auto *layout = new QVBoxLayout(this);
    texts->addWidget(headingLabel);
    texts->addWidget(bodyLabel);
    layout->addLayout(texts);
    layout->addLayout(buttons);
    setMinimumWidth(440);
    // Keyboard: the default button has the focus, Tab reaches the other.
    setTabOrder(soundOnly, showLight);
    soundOnly->setFocus();
}

void FlashWarning::addNotice(const QString &notice)
{
    // A notice such as "x is read-only" becomes "Note: x is read-only.", so one with its own full
    // stop would end in two.
    const QString text = QStringLiteral("Note: %1.").arg(notice);
    auto *label = new QLabel(text, this);
    label->setWordWrap(true);
    // The notice can hold a file path; under the label's automatic format, characters in it that
    // look like markup would be taken as rich text.
    label->setTextFormat(Qt::PlainText);
    texts->addWidget(label);
    setAccessibleDescription(accessibleDescription() + QLatin1Char('\n') + text);
}
