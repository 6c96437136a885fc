#pragma once

#include <QAccessibleWidget>

class QComboBox;

// The accessible side of the program's combo boxes. On Linux a combo box's
// accessible name is the item it shows; what the box is for reaches a screen
// reader only through a "labelled by" relation, which the toolkit derives from
// label buddies alone. A label has one buddy, though, and the duration label
// stands beside two boxes.
//
// This interface behaves as the toolkit's own combo box does on this platform
// (named by its current item, the popup list as first child and the line edit
// of an editable box as second, an action that opens or closes the popup) and
// adds one relation: to the label its dynamic property "labelledBy" names (the
// object name of a QLabel with the same parent), read when asked, besides the
// labels whose buddy the box is.
class ComboBoxAccessible : public QAccessibleWidget
{
public:
    explicit ComboBoxAccessible(QComboBox *box);

    // Makes the accessible interface of every combo box created from then on
    // one of these; once per process, before the first box. Interfaces can be
    // made while a box is still being built, before its form has set its
    // properties, so the factory takes every box.
    static void install();

    QString text(QAccessible::Text t) const override;
    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QVector<QPair<QAccessibleInterface *, QAccessible::Relation>>
    relations(QAccessible::Relation match = QAccessible::AllRelations) const override;

    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;

private:
    QComboBox *comboBox() const;
};
