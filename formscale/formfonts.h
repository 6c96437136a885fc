#pragma once

#include <QFont>
#include <QList>

class QLabel;
class QString;
class QStringList;
class QTextEdit;
class QWidget;

// The forms were laid out for a display on which a point is a pixel: their
// fixed geometry holds their texts at that size. Desktops count 96 or more dots
// to the inch (and scale on top), where the same point sizes come out a third
// larger or more and no longer fit the boxes drawn for them.
namespace FormFonts {

// Gives every widget from root down whose own font the form sized in points a
// font of as many pixels instead (weight, style and family kept). Widgets on
// the default font, and those inheriting a parent's size, are left as they are.
void usePixelSizes(QWidget *root);

// `font` itself when `text` fits within width pixels in it; otherwise the same
// font lowered one pixel size at a time until it does (at least 1 px).
QFont fitting(const QFont &font, const QString &text, int width);

// Shows text in label, in `designed` or, when the text is wider than the
// label's contents, in the largest smaller size in which it fits: a text is
// drawn smaller rather than clipped.
void setFittedText(QLabel *label, const QString &text, const QFont &designed);

// The same rule for the texts on the desktop's default font, whatever size
// the desktop chose: every widget from root down that has no font of its own
// (or only one these functions gave it) gets back the font it inherits and
// keeps it where its text fits; where it does not, it gets that font in the
// largest pixel size in which it does. A text fits a push button's or check
// box's contents, a combo box's edit field (its widest item, as any item may
// become current), a one-line label's contents, and a text browser's whole
// document its frame's inside beside a scroll bar, so that none is shown
// (the browser keeps one it showed for the larger font). Run it again after a
// text changed (fitDefaultFont for the one widget).
void fitDefaultFontTexts(QWidget *root);
void fitDefaultFont(QWidget *widget);

// fitDefaultFontTexts(root) now and again whenever the application's font
// changes while root lives (a desktop whose font the user changed, say), once
// the widgets have taken the new font. GUI thread; the watcher is a child of
// root.
void keepDefaultFontTextsFitted(QWidget *root);

// Whether fitDefaultFont drew widget's text smaller than the font it inherits.
bool drawnSmaller(const QWidget *widget);

// Makes widgets one group (the buttons of one column, the parts of one line):
// from then on the functions above fit them together. Where all of their
// texts fit at the sizes they have (the desktop's font, or a font of their
// own as the form gave it), each keeps its own; where any would not, all of
// them are drawn in one size, the largest at which every one fits (no larger
// than the smallest of their own sizes). A widget belongs to one group.
void makeGroup(const QList<QWidget *> &widgets);
// The texts edit shows in turn, plain or rich (a rich text may size itself,
// as the form's opening text does): its group fits them all, so that the
// size does not change from one text to the next and none needs a scroll
// bar. Makes edit a group of its own unless it is in one.
void setTextsShown(QTextEdit *edit, const QStringList &texts);
// Shows text in edit (one of its texts shown), a rich text in the group's
// size where the group is drawn smaller; a plain text the edit shows
// already is left alone, with its scroll position.
void showText(QTextEdit *edit, const QString &text);

} // namespace FormFonts
