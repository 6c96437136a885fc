#pragma once

#include <QAccessibleWidget>

class QPushButton;

// The accessible side of push buttons that stand for the choices of one group,
// of which one at a time is chosen (the programme buttons). They are drawn and
// behave as plain push buttons, which do not stay pressed; to a screen reader
// each is a checkable button, checked while it is the chosen one, so that the
// choice is known without reading the title.
//
// Otherwise it behaves as the toolkit's own push button does on this
// platform: named by its caption, a press action that clicks it.
class ChoiceButtonAccessible : public QAccessibleWidget
{
public:
    explicit ChoiceButtonAccessible(QPushButton *button);

    // Makes button one of the choices, none of them chosen yet. GUI thread.
    static void makeChoice(QPushButton *button);
    // Marks button chosen or not, and tells the accessibility clients when
    // that changed.
    static void setChosen(QPushButton *button, bool chosen);
    static bool isChosen(const QPushButton *button);

    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;
    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;
    QStringList keyBindingsForAction(const QString &actionName) const override;

private:
    QPushButton *button() const;
};
