/*
 * Passes colours and countdown text on to the generated form's widgets, and hides and reshows the
 * light around the dialog's own showing.
 */
#include "sessionscreen.h"

#include "flashscreen.h"
#include "formfonts.h"
#include "ui_sessionscreen.h"

SessionScreen::SessionScreen(QWidget *parent)
    : QDialog(parent, Qt::WindowFlags()), form(new Ui_SessionScreen)
{
    form->setupUi(this);
    FormFonts::usePixelSizes(this);
}

// Deletes the form record only; its widgets are children of the dialog.
SessionScreen::~SessionScreen()
{
    delete form;
}

void SessionScreen::setColor(int red, int green, int blue)
{
    form->widget->red = red;
    form->widget->green = green;
    form->widget->blue = blue;
    form->widget->repaint();
}

void SessionScreen::setVisible(bool visible)
{
    // Taken before the base call changes isVisible(); showing an already visible dialog again
    // gives false, so the light is not hidden and reshown.
    const bool showing = visible && !isVisible();
    if (showing)
        form->widget->hide();
    QDialog::setVisible(visible);
    if (showing)
        form->widget->show();
}

void SessionScreen::setTimer(const char *text)
{
    form->timerLabel_3->setText(QString::fromLatin1(text));
}
