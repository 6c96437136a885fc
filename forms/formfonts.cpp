#include "formfonts.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace {

// Set on a widget whose font fitDefaultFont chose.
const char fittedProperty[] = "_veloria_fittedFont";

// The room a widget has for its text, and whether a font lets it fit.
struct TextRoom
{
    QSize size;
    QStringList lines;                   // each drawn on one line within size
    const QTextEdit *document = nullptr; // or a document laid out to size's width
};

bool fits(const TextRoom &room, const QFont &font)
{
    if (room.document) {
        const std::unique_ptr<QTextDocument> laidOut(room.document->document()->clone());
        laidOut->setDefaultFont(font);
        laidOut->setTextWidth(room.size.width());
        return laidOut->size().height() <= room.size.height();
    }
    const QFontMetrics metrics(font);
    for (const QString &line : room.lines) {
        const QSize needed = metrics.size(Qt::TextSingleLine | Qt::TextShowMnemonic, line);
        if (needed.width() > room.size.width() || needed.height() > room.size.height())
            return false;
    }
    return true;
}

// Where the style draws the widget's text; empty lines for a widget without
// a text of its kind.
TextRoom roomOf(const QWidget *widget)
{
    TextRoom room;
    QStyle *style = widget->style();
    if (auto *button = qobject_cast<const QPushButton *>(widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        room.size = style->subElementRect(QStyle::SE_PushButtonContents, &option, button).size();
        room.lines << button->text();
    } else if (auto *box = qobject_cast<const QCheckBox *>(widget)) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        room.size = style->subElementRect(QStyle::SE_CheckBoxContents, &option, box).size();
        room.lines << box->text();
    } else if (auto *combo = qobject_cast<const QComboBox *>(widget)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        // As the styles draw the current item: one pixel in from either end.
        room.size =
            style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo)
                .adjusted(1, 0, -1, 0)
                .size();
        for (int i = 0; i < combo->count(); ++i)
            room.lines << combo->itemText(i);
    } else if (auto *label = qobject_cast<const QLabel *>(widget)) {
        if (!label->wordWrap() && label->textFormat() != Qt::RichText &&
            !Qt::mightBeRichText(label->text()) && !label->text().isEmpty()) {
            room.size = label->contentsRect().size() - QSize(2, 2) * label->margin();
            room.lines << label->text();
        }
    } else if (auto *edit = qobject_cast<const QTextEdit *>(widget)) {
        // Laid out beside the scroll bar that a longer text may have shown:
        // the browser takes it away once the text fits, but does not lay the
        // text out again without it to find out.
        room.size = edit->contentsRect().size() -
                    QSize(style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, edit), 0);
        room.document = edit;
    }
    return room;
}

// Fits root's texts again after the application's font changed.
class FontChangeWatcher : public QObject
{
public:
    explicit FontChangeWatcher(QWidget *root) : QObject(root), m_root(root) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Queued: the widgets take the new font as this event goes on.
        if (watched == m_root && event->type() == QEvent::ApplicationFontChange)
            QTimer::singleShot(0, m_root,
                               [root = m_root] { FormFonts::fitDefaultFontTexts(root); });
        return false;
    }

private:
    QWidget *m_root;
};

} // namespace

void FormFonts::usePixelSizes(QWidget *root)
{
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *widget : widgets) {
        QFont font = widget->font();
        // A font already set in pixels reports a point size of -1, so a second run leaves
        // converted widgets alone.
        const bool ownSize = widget->testAttribute(Qt::WA_SetFont) &&
                             (font.resolve() & QFont::SizeResolved) && font.pointSizeF() > 0;
        if (!ownSize)
            continue;
        font.setPixelSize(qRound(font.pointSizeF()));
        widget->setFont(font);
    }
}

QFont FormFonts::fitting(const QFont &font, const QString &text, int width)
{
    QFont fitted = font;
    // The size really drawn, since a font set in points has no pixel size of its own.
    int pixels = QFontInfo(font).pixelSize();
    while (pixels > 1 && QFontMetrics(fitted).horizontalAdvance(text) > width) {
        --pixels;
        fitted.setPixelSize(pixels);
    }
    return fitted;
}

void FormFonts::setFittedText(QLabel *label, const QString &text, const QFont &designed)
{
    label->setText(text);
    label->setFont(fitting(designed, text, label->contentsRect().width() - 2 * label->margin()));
}

void FormFonts::fitDefaultFont(QWidget *widget)
{
    const bool fittedBefore = widget->property(fittedProperty).toBool();
    if (widget->testAttribute(Qt::WA_SetFont) && !fittedBefore)
        return; // a font of its own, which the form or the program chose
    const TextRoom room = roomOf(widget);
    if (room.lines.isEmpty() && !room.document)
        return;
    if (fittedBefore) {
        widget->setFont(QFont()); // back to the font it inherits
        widget->setProperty(fittedProperty, QVariant());
    }
    const QFont inherited = widget->font();
    if (fits(room, inherited))
        return;
    QFont fitted = inherited;
    int pixels = QFontInfo(inherited).pixelSize();
    do {
        fitted.setPixelSize(--pixels);
    } while (pixels > 1 && !fits(room, fitted));
    widget->setFont(fitted);
    widget->setProperty(fittedProperty, true);
}

void FormFonts::fitDefaultFontTexts(QWidget *root)
{
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *widget : widgets)
        fitDefaultFont(widget);
}

bool FormFonts::drawnSmaller(const QWidget *widget)
{
    return widget->property(fittedProperty).toBool();
}

void FormFonts::keepDefaultFontTextsFitted(QWidget *root)
{
    fitDefaultFontTexts(root);
    root->installEventFilter(new FontChangeWatcher(root));
}
