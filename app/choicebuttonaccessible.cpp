#include "choicebuttonaccessible.h"

#include <QPushButton>

namespace {

// Set on a push button that is one of the choices: whether it is the chosen one.
const char chosenProperty[] = "_veloria_chosen";

QAccessibleInterface *createForChoice(const QString &className, QObject *object)
{
    auto *button = qobject_cast<QPushButton *>(object);
    if (className != QLatin1String("QPushButton") || !button ||
        !button->property(chosenProperty).isValid())
        return nullptr;
    return new ChoiceButtonAccessible(button);
}

// A caption as read out: without the ampersand that marks its mnemonic ("&&"
// stands for one ampersand).
QString withoutMnemonic(const QString &caption)
{
    QString read;
    for (int i = 0; i < caption.size(); ++i) {
        if (caption.at(i) == QLatin1Char('&') && ++i == caption.size())
            break;
        read += caption.at(i);
    }
    return read;
}

} // namespace

ChoiceButtonAccessible::ChoiceButtonAccessible(QPushButton *button)
    : QAccessibleWidget(button, QAccessible::Button)
{
    addControllingSignal(QStringLiteral("clicked()"));
}

void ChoiceButtonAccessible::makeChoice(QPushButton *button)
{
    static bool installed = false;
    if (!installed)
        QAccessible::installFactory(createForChoice);
    installed = true;
    button->setProperty(chosenProperty, false);
    // An interface the toolkit made for the button before (as it is built and
    // named, once accessibility is on) is a plain button's: the next one asked
    // for is made anew, by the factory.
    QAccessibleInterface *made = QAccessible::queryAccessibleInterface(button);
    if (made && !dynamic_cast<ChoiceButtonAccessible *>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void ChoiceButtonAccessible::setChosen(QPushButton *button, bool chosen)
{
    if (!button->property(chosenProperty).isValid() || isChosen(button) == chosen)
        return;
    button->setProperty(chosenProperty, chosen);
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(button, changed);
    QAccessible::updateAccessibility(&event);
}

bool ChoiceButtonAccessible::isChosen(const QPushButton *button)
{
    return button->property(chosenProperty).toBool();
}

QPushButton *ChoiceButtonAccessible::button() const
{
    return static_cast<QPushButton *>(widget());
}

QAccessible::State ChoiceButtonAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.checkable = true;
    state.checked = isChosen(button());
    state.pressed = button()->isDown();
    if (button()->isDefault())
        state.defaultButton = true;
    return state;
}

QString ChoiceButtonAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Name && button()->accessibleName().isEmpty())
        return withoutMnemonic(button()->text());
    return QAccessibleWidget::text(t);
}

QStringList ChoiceButtonAccessible::actionNames() const
{
    if (!button()->isEnabled())
        return QAccessibleWidget::actionNames();
    return QStringList(pressAction()) << QAccessibleWidget::actionNames();
}

void ChoiceButtonAccessible::doAction(const QString &actionName)
{
    if (actionName == pressAction()) {
        if (button()->isEnabled())
            button()->animateClick();
        return;
    }
    QAccessibleWidget::doAction(actionName);
}

QStringList ChoiceButtonAccessible::keyBindingsForAction(const QString &actionName) const
{
    if (actionName == pressAction())
        return {QKeySequence(Qt::Key_Space).toString(QKeySequence::NativeText)};
    return QAccessibleWidget::keyBindingsForAction(actionName);
}
