/*
 * Tells assistive technology what a combo box shows, which parts it has, which label describes it
 * and how to open it. After install(), Qt asks the factory for an interface, and each answer is
 * read from the live box, so no state is kept here. The child methods must agree on one numbering:
 * 0 is the popup's view, 1 the line edit.
 */
#include "comboboxaccessible.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>

namespace {

QAccessibleInterface *createForComboBox(const QString &className, QObject *object)
{
    auto *box = qobject_cast<QComboBox *>(object);
    // Qt tries the class names from the most derived upwards, so a subclass of QComboBox is
    // matched when its base name comes up; null leaves the object to other factories.
    if (className != QLatin1String("QComboBox") || !box)
        return nullptr;
    return new ComboBoxAccessible(box);
}

// The label the box's "labelledBy" property names, or null.
QLabel *namedLabel(const QComboBox *box)
{
    const QString name = box->property("labelledBy").toString();
    if (name.isEmpty() || !box->parentWidget())
        return nullptr;
    // Only siblings of the box are searched, so a label of the same name deeper in the window is
    // not picked up.
    return box->parentWidget()->findChild<QLabel *>(name, Qt::FindDirectChildrenOnly);
}

} // namespace

ComboBoxAccessible::ComboBoxAccessible(QComboBox *box)
    : QAccessibleWidget(box, QAccessible::ComboBox)
{
}

void ComboBoxAccessible::install()
{
    static bool installed = false;
    if (!installed)
        QAccessible::installFactory(createForComboBox);
    installed = true;
}

QComboBox *ComboBoxAccessible::comboBox() const
{
    return static_cast<QComboBox *>(widget());
}

QString ComboBoxAccessible::text(QAccessible::Text t) const
{
    QString shown;
    switch (t) {
    case QAccessible::Name:
    case QAccessible::Value:
        // lineEdit() is null unless the box is editable, hence the check first.
        shown =
            comboBox()->isEditable() ? comboBox()->lineEdit()->text() : comboBox()->currentText();
        break;
    case QAccessible::Accelerator:
        shown = QKeySequence(Qt::Key_Down).toString(QKeySequence::NativeText);
        break;
    default:
        break;
    }
    // With nothing shown, as in a box without a current item, the base class answers, for instance
    // with the widget's accessible name.
    return shown.isEmpty() ? QAccessibleWidget::text(t) : shown;
}

int ComboBoxAccessible::childCount() const
{
    return comboBox()->isEditable() ? 2 : 1;
}

QAccessibleInterface *ComboBoxAccessible::child(int index) const
{
    if (index == 0)
        return QAccessible::queryAccessibleInterface(comboBox()->view());
    if (index == 1 && comboBox()->isEditable())
        return QAccessible::queryAccessibleInterface(comboBox()->lineEdit());
    return nullptr;
}

QAccessibleInterface *ComboBoxAccessible::childAt(int x, int y) const
{
    if (comboBox()->isEditable() && comboBox()->lineEdit()->rect().contains(x, y))
        return child(1);
    return nullptr;
}

int ComboBoxAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    if (!child)
        return -1;
    if (child->object() == comboBox()->view())
        return 0;
    if (comboBox()->isEditable() && child->object() == comboBox()->lineEdit())
        return 1;
    return -1;
}

QVector<QPair<QAccessibleInterface *, QAccessible::Relation>>
ComboBoxAccessible::relations(QAccessible::Relation match) const
{
    auto found = QAccessibleWidget::relations(match); // labels whose buddy the box is
    QLabel *label = namedLabel(comboBox());
    // `match` is a bit mask, so a caller asking for other relations only gets the base class's
    // list unchanged.
    if (!(match & QAccessible::Label) || !label)
        return found;
    QAccessibleInterface *labelInterface = QAccessible::queryAccessibleInterface(label);
    // A label that is also the box's buddy is already in the list and must not appear twice.
    for (const auto &relation : found)
        if (relation.first == labelInterface && relation.second == QAccessible::Label)
            return found;
    found.append({labelInterface, QAccessible::Label});
    return found;
}

QStringList ComboBoxAccessible::actionNames() const
{
    return {showMenuAction(), pressAction()};
}

void ComboBoxAccessible::doAction(const QString &actionName)
{
    if (actionName != showMenuAction() && actionName != pressAction()) {
        QAccessibleWidget::doAction(actionName); // setFocus, asked for by focus requests
        return;
    }
    // Both actions toggle: asking for the menu while the popup is open closes it.
    if (comboBox()->view()->isVisible())
        comboBox()->hidePopup();
    else
        comboBox()->showPopup();
}
