#include "formfonts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace {

// Set on a widget whose font fitDefaultFont chose.
const char fittedProperty[] = "_veloria_fittedFont";
// On a member of a group: the Group object.
const char groupProperty[] = "_veloria_fontGroup";
// On a group member with a font of its own: that font, as the form gave it.
const char designedProperty[] = "_veloria_designedFont";
// On a text edit: the texts it shows in turn, and the one it shows now.
const char textsProperty[] = "_veloria_textsShown";
const char shownProperty[] = "_veloria_textShown";
// On a text edit whose rich text showText drew in its group's size.
const char resizedProperty[] = "_veloria_richTextResized";

// Widgets whose texts are drawn in one size when any must be drawn smaller.
class Group : public QObject
{
public:
    using QObject::QObject;
    QList<QPointer<QWidget>> members;
};

Group *groupOf(const QWidget *widget)
{
    return dynamic_cast<Group *>(widget->property(groupProperty).value<QObject *>());
}

bool isRich(const QString &text)
{
    return Qt::mightBeRichText(text);
}

// The document of text, shown on font; a rich text's own sizes replaced by
// `pixels` when it is given.
std::unique_ptr<QTextDocument> documentOf(const QString &text, const QFont &font, int pixels = 0)
{
    auto document = std::make_unique<QTextDocument>();
    document->setDefaultFont(font);
    if (isRich(text))
        document->setHtml(text);
    else
        document->setPlainText(text);
    if (pixels > 0 && isRich(text)) {
        QTextCursor all(document.get());
        all.select(QTextCursor::Document);
        QTextCharFormat size;
        size.setProperty(QTextFormat::FontPixelSize, pixels);
        all.mergeCharFormat(size);
    }
    return document;
}

// The pixel size a rich text gives its first character, else 0.
int ownPixelSize(const QString &text)
{
    if (!isRich(text))
        return 0;
    const std::unique_ptr<QTextDocument> document = documentOf(text, QFont());
    QTextCursor first(document.get());
    first.movePosition(QTextCursor::NextCharacter);
    return first.charFormat().property(QTextFormat::FontPixelSize).toInt();
}

// The room a widget has for its text, and whether a font lets it fit.
struct TextRoom
{
    QSize size;
    QStringList lines;                   // each drawn on one line within size
    const QTextEdit *document = nullptr; // or a document laid out to size's width
};

bool fits(const TextRoom &room, const QFont &font, int richPixels = 0)
{
    const QStringList texts =
        room.document ? room.document->property(textsProperty).toStringList() : QStringList();
    if (!texts.isEmpty()) {
        for (const QString &text : texts) {
            const std::unique_ptr<QTextDocument> laidOut = documentOf(text, font, richPixels);
            laidOut->setTextWidth(room.size.width());
            if (laidOut->size().height() > room.size.height())
                return false;
        }
        return true;
    }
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
    explicit FontChangeWatcher(QWidget *root) : QObject(root), watchedRoot(root) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Queued: the widgets take the new font as this event goes on.
        if (watched == watchedRoot && event->type() == QEvent::ApplicationFontChange)
            QTimer::singleShot(0, watchedRoot,
                               [root = watchedRoot] { FormFonts::fitDefaultFontTexts(root); });
        return false;
    }

private:
    QWidget *watchedRoot;
};

} // namespace

void FormFonts::usePixelSizes(QWidget *root)
{
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *widget : widgets) {
        QFont font = widget->font();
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

namespace {

// Shows again the text the edit shows, in the size its group has now.
void showAgain(QTextEdit *edit)
{
    const QVariant shown = edit->property(shownProperty);
    if (shown.isValid())
        FormFonts::showText(edit, shown.toString());
}

void fitGroup(const Group &group)
{
    struct Member
    {
        QWidget *widget;
        QFont base; // the font it has when nothing is drawn smaller
        TextRoom room;
    };
    QList<Member> members;
    for (QWidget *widget : group.members) {
        if (!widget)
            continue;
        const bool fittedBefore = widget->property(fittedProperty).toBool();
        if (widget->testAttribute(Qt::WA_SetFont) && !fittedBefore &&
            !widget->property(designedProperty).isValid())
            widget->setProperty(designedProperty, widget->font());
        const QVariant designed = widget->property(designedProperty);
        if (designed.isValid())
            widget->setFont(designed.value<QFont>());
        else if (fittedBefore)
            widget->setFont(QFont()); // back to the font it inherits
        widget->setProperty(fittedProperty, QVariant());
        members.append({widget, widget->font(), roomOf(widget)});
    }

    int largest = 0; // the smallest size any member has of its own
    bool allFit = true;
    for (const Member &member : members) {
        const int own = QFontInfo(member.base).pixelSize();
        largest = largest ? std::min(largest, own) : own;
        for (const QString &text : member.room.document
                                       ? member.widget->property(textsProperty).toStringList()
                                       : QStringList()) {
            if (const int pixels = ownPixelSize(text))
                largest = std::min(largest, pixels);
        }
        allFit = allFit && fits(member.room, member.base);
    }
    if (!allFit) {
        const auto fitAt = [&](int pixels) {
            for (const Member &member : members) {
                QFont font = member.base;
                font.setPixelSize(pixels);
                if (!fits(member.room, font, pixels))
                    return false;
            }
            return true;
        };
        int pixels = largest;
        while (pixels > 1 && !fitAt(pixels))
            --pixels;
        for (const Member &member : members) {
            QFont font = member.base;
            font.setPixelSize(pixels);
            member.widget->setFont(font);
            member.widget->setProperty(fittedProperty, true);
        }
    }
    for (const Member &member : members) {
        if (auto *edit = qobject_cast<QTextEdit *>(member.widget))
            showAgain(edit);
    }
}

} // namespace

void FormFonts::makeGroup(const QList<QWidget *> &widgets)
{
    if (widgets.isEmpty())
        return;
    auto *group = new Group(widgets.first());
    for (QWidget *widget : widgets) {
        group->members.append(widget);
        widget->setProperty(groupProperty, QVariant::fromValue<QObject *>(group));
    }
}

void FormFonts::setTextsShown(QTextEdit *edit, const QStringList &texts)
{
    edit->setProperty(textsProperty, texts);
    if (!edit->property(shownProperty).isValid())
        edit->setProperty(shownProperty, edit->toHtml()); // the form's text
    if (!groupOf(edit))
        makeGroup({edit});
}

void FormFonts::showText(QTextEdit *edit, const QString &text)
{
    const bool another = edit->property(shownProperty).toString() != text;
    edit->setProperty(shownProperty, text);
    if (!isRich(text)) {
        if (another || edit->toPlainText() != text)
            edit->setPlainText(text);
        return;
    }
    if (another) {
        edit->setHtml(text);
        edit->setProperty(resizedProperty, QVariant());
    }
    // The rich text's own sizes, or the group's: set in place, so that the
    // document is not parsed anew from its HTML.
    const bool fitted = edit->property(fittedProperty).toBool();
    if (!fitted && !edit->property(resizedProperty).toBool())
        return;
    const int pixels = fitted ? QFontInfo(edit->font()).pixelSize() : ownPixelSize(text);
    if (pixels > 0) {
        QTextCursor all(edit->document());
        all.select(QTextCursor::Document);
        QTextCharFormat size;
        size.setProperty(QTextFormat::FontPixelSize, pixels);
        all.mergeCharFormat(size);
    }
    edit->setProperty(resizedProperty, fitted ? QVariant(true) : QVariant());
}

void FormFonts::fitDefaultFont(QWidget *widget)
{
    if (const Group *group = groupOf(widget)) {
        fitGroup(*group);
        return;
    }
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
    QSet<const Group *> fitted;
    for (QWidget *widget : widgets) {
        if (const Group *group = groupOf(widget)) {
            if (fitted.contains(group))
                continue;
            fitted.insert(group);
        }
        fitDefaultFont(widget);
    }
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
