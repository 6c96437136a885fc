#include "sessionscreen.h"

#include "flashscreen.h"
#include "formfonts.h"
#include "ui_sessionscreen.h"

#include <QAccessibleWidget>

namespace {

// The screen as a screen reader finds it: while hidden it is a window with
// nothing in it. Its widgets are made once, with the program, and a hidden
// countdown line would be a label of no size whose text no one sees.
class SessionScreenAccessible : public QAccessibleWidget
{
public:
    explicit SessionScreenAccessible(QWidget *screen)
        : QAccessibleWidget(screen, QAccessible::Dialog)
    {
    }

    int childCount() const override
    {
        return widget()->isVisible() ? QAccessibleWidget::childCount() : 0;
    }
    QAccessibleInterface *child(int index) const override
    {
        return widget()->isVisible() ? QAccessibleWidget::child(index) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return widget()->isVisible() ? QAccessibleWidget::indexOfChild(child) : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        return widget()->isVisible() ? QAccessibleWidget::childAt(x, y) : nullptr;
    }
};

QAccessibleInterface *createForSessionScreen(const QString &className, QObject *object)
{
    if (className != QLatin1String("SessionScreen") || !object->isWidgetType())
        return nullptr;
    return new SessionScreenAccessible(static_cast<QWidget *>(object));
}

} // namespace

SessionScreen::SessionScreen(QWidget *parent)
    : QDialog(parent, Qt::WindowFlags()), form(new Ui_SessionScreen)
{
    static bool accessibleInstalled = false;
    if (!accessibleInstalled)
        QAccessible::installFactory(createForSessionScreen);
    accessibleInstalled = true;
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
