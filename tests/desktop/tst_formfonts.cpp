// Texts at the size their fixed layout was drawn for: point sizes the forms
// give become as many pixels, and a text wider than its label is drawn in the
// largest smaller size that fits instead of being clipped; texts on the
// desktop's default font follow the same rule in buttons, check boxes, combo
// boxes and a text browser, and take the default font back once they fit.

#include "formfonts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <QtTest>

#include <functional>

namespace {

QFont sized(int pixels, int weight = QFont::Normal)
{
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

int advance(const QFont &font, const QString &text)
{
    return QFontMetrics(font).horizontalAdvance(text);
}

} // namespace

class TestFormFonts : public QObject
{
    Q_OBJECT

private slots:
    void pointSizesBecomePixels();
    void fitting_data();
    void fitting();
    void fittedLabel();
    void defaultFontFitted_data();
    void defaultFontFitted();
    void ownFontsLeftAlone();
    void browserWithoutScrollBar();
    void groupSharesOneSize();
    void browserTextsShareOneSize();
};

void TestFormFonts::pointSizesBecomePixels()
{
    QWidget root;
    QFont rootFont;
    rootFont.setPointSize(17);
    rootFont.setBold(true);
    root.setFont(rootFont);
    auto *inheriting = new QLabel(&root);
    auto *ownSize = new QLabel(&root);
    QFont sixteen;
    sixteen.setPointSize(16);
    ownSize->setFont(sixteen);
    auto *boldOnly = new QLabel(&root);
    QFont bold;
    bold.setBold(true);
    boldOnly->setFont(bold);
    QWidget loose; // on the application's font
    auto *plain = new QLabel(&loose);

    FormFonts::usePixelSizes(&root);
    FormFonts::usePixelSizes(&loose);

    QCOMPARE(root.font().pixelSize(), 17);
    QVERIFY(root.font().bold());
    QCOMPARE(inheriting->font().pixelSize(), 17);
    QVERIFY(inheriting->font().bold());
    QCOMPARE(ownSize->font().pixelSize(), 16);
    QVERIFY(ownSize->font().bold()); // the size was its own, the weight the parent's
    QCOMPARE(boldOnly->font().pixelSize(), 17);
    QCOMPARE(plain->font(), QApplication::font());
    QCOMPARE(loose.font(), QApplication::font());
}

void TestFormFonts::fitting_data()
{
    QTest::addColumn<QFont>("font");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");

    const QString title = QStringLiteral("Headphones required for best results");
    QTest::newRow("fits") << sized(26, QFont::Bold) << QStringLiteral("Deep Sleep") << 500;
    QTest::newRow("exactly") << sized(26, QFont::Bold) << title
                             << advance(sized(26, QFont::Bold), title);
    QTest::newRow("a pixel short")
        << sized(26, QFont::Bold) << title << advance(sized(26, QFont::Bold), title) - 1;
    QTest::newRow("half the room")
        << sized(26, QFont::Bold) << title << advance(sized(26, QFont::Bold), title) / 2;
    QTest::newRow("no room") << sized(16) << QStringLiteral("Set session duration:") << 0;
    QTest::newRow("empty") << sized(16) << QString() << 0;
}

// The result is the font with only its pixel size lowered, to the largest
// size whose text fits; 1 px when none does.
void TestFormFonts::fitting()
{
    QFETCH(QFont, font);
    QFETCH(QString, text);
    QFETCH(int, width);

    const QFont fitted = FormFonts::fitting(font, text, width);
    QFont expected = font;
    expected.setPixelSize(fitted.pixelSize());
    QCOMPARE(fitted, expected);
    QVERIFY(fitted.pixelSize() >= 1 && fitted.pixelSize() <= font.pixelSize());
    if (fitted.pixelSize() > 1)
        QVERIFY(advance(fitted, text) <= width);
    if (fitted.pixelSize() < font.pixelSize()) {
        expected.setPixelSize(fitted.pixelSize() + 1);
        QVERIFY(advance(expected, text) > width);
    }
}

// A label takes back its designed size for a text that fits again.
void TestFormFonts::fittedLabel()
{
    QLabel label;
    label.setGeometry(0, 0, 500, 40);
    const QFont designed = sized(26, QFont::Bold);
    const QString wide = QStringLiteral("Headphones required for best results, twice over");
    FormFonts::setFittedText(&label, wide, designed);
    QCOMPARE(label.text(), wide);
    QVERIFY(label.font().pixelSize() < 26);
    QVERIFY(advance(label.font(), wide) <= 500);

    FormFonts::setFittedText(&label, QStringLiteral("00:05:00"), designed);
    QCOMPARE(label.font(), designed);
}

void TestFormFonts::defaultFontFitted_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("push button") << "push button";
    QTest::newRow("check box") << "check box";
    QTest::newRow("combo box") << "combo box";
    QTest::newRow("label") << "label";
}

// A text too wide at the default font is drawn a pixel size smaller at a time
// until it fits, and a text that fits again brings the default font back: the
// widget then follows the application's font as before.
void TestFormFonts::defaultFontFitted()
{
    QFETCH(QString, kind);
    QWidget parent;
    parent.resize(400, 100);
    const QString wide = QStringLiteral("Relaxed to Complete Meditation, twice as long");
    const QString narrow = QStringLiteral("Deep Sleep");
    QWidget *widget = nullptr;
    std::function<void(const QString &)> setText;
    if (kind == "push button") {
        auto *button = new QPushButton(&parent);
        setText = [button](const QString &text) { button->setText(text); };
        widget = button;
    } else if (kind == "check box") {
        auto *box = new QCheckBox(&parent);
        setText = [box](const QString &text) { box->setText(text); };
        widget = box;
    } else if (kind == "combo box") {
        auto *combo = new QComboBox(&parent);
        // The widest item counts, whichever is current.
        setText = [combo, narrow](const QString &text) {
            combo->clear();
            combo->addItems({narrow, text});
        };
        widget = combo;
    } else {
        auto *label = new QLabel(&parent);
        setText = [label](const QString &text) { label->setText(text); };
        widget = label;
    }
    widget->setGeometry(10, 10, 180, 32);
    const QFont inherited = widget->font();

    setText(wide);
    FormFonts::fitDefaultFont(widget);
    QVERIFY(FormFonts::drawnSmaller(widget));
    const QFont fitted = widget->font();
    QCOMPARE(fitted.family(), inherited.family());
    QVERIFY(QFontInfo(fitted).pixelSize() < QFontInfo(inherited).pixelSize());
    QVERIFY(QFontMetrics(fitted).horizontalAdvance(wide) < 180);

    setText(narrow);
    FormFonts::fitDefaultFont(widget);
    QVERIFY(!FormFonts::drawnSmaller(widget));
    QVERIFY(!widget->testAttribute(Qt::WA_SetFont));
    QCOMPARE(widget->font(), inherited);

    // Fitting again without a change keeps a fitted font as it was.
    setText(wide);
    FormFonts::fitDefaultFont(widget);
    FormFonts::fitDefaultFont(widget);
    QCOMPARE(widget->font(), fitted);
}

// A font of the widget's own, as the form or the program set it, is theirs.
void TestFormFonts::ownFontsLeftAlone()
{
    QWidget parent;
    auto *button =
        new QPushButton(QStringLiteral("Relaxed to Complete Meditation, twice as long"), &parent);
    button->setGeometry(0, 0, 100, 32);
    const QFont own = sized(20);
    button->setFont(own);
    FormFonts::fitDefaultFontTexts(&parent);
    QCOMPARE(button->font(), own);
    QVERIFY(!FormFonts::drawnSmaller(button));
}

// A description longer than the box at the default font is drawn smaller
// until the box needs no scroll bar, also when a longer text showed one.
void TestFormFonts::browserWithoutScrollBar()
{
    QWidget parent;
    QFont large = parent.font();
    large.setPixelSize(17);
    parent.setFont(large);
    QTextBrowser &browser = *new QTextBrowser(&parent);
    browser.setGeometry(0, 0, 250, 181);
    parent.resize(270, 200);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    const QString sentence = QStringLiteral("This program will take you from the average waking "
                                            "frequency to the low delta frequencies. ");
    browser.setText(sentence.repeated(4));
    QTRY_VERIFY(browser.verticalScrollBar()->isVisible());
    FormFonts::fitDefaultFont(&browser);
    QVERIFY(FormFonts::drawnSmaller(&browser));
    QTRY_VERIFY(!browser.verticalScrollBar()->isVisible());
    QVERIFY(browser.document()->size().height() <= browser.viewport()->height());

    browser.setText(sentence);
    FormFonts::fitDefaultFont(&browser);
    QVERIFY(!FormFonts::drawnSmaller(&browser));
    QCOMPARE(QFontInfo(browser.font()).pixelSize(), 17);
}

// A group keeps its own sizes while all of its texts fit; once one does not,
// all are drawn at the largest size at which every one fits, a label with a
// larger font of its own too; and all take their own sizes back.
void TestFormFonts::groupSharesOneSize()
{
    QWidget parent;
    parent.resize(400, 200);
    auto *label = new QLabel(QStringLiteral("Set session duration:"), &parent);
    label->setGeometry(0, 0, 180, 32);
    label->setFont(sized(16));
    auto *wide = new QPushButton(QStringLiteral("Deep Sleep"), &parent);
    wide->setGeometry(0, 40, 120, 32);
    auto *other = new QCheckBox(QStringLiteral("Water"), &parent);
    other->setGeometry(0, 80, 120, 20);
    const QFont inherited = wide->font();
    FormFonts::makeGroup({label, wide, other});
    FormFonts::fitDefaultFontTexts(&parent);
    QCOMPARE(label->font(), sized(16));
    QCOMPARE(wide->font(), inherited);
    QVERIFY(!FormFonts::drawnSmaller(wide) && !FormFonts::drawnSmaller(other));

    const QString longer = QStringLiteral("Relaxed to Complete Meditation");
    wide->setText(longer);
    FormFonts::fitDefaultFont(other); // any member fits the whole group
    const int size = QFontInfo(wide->font()).pixelSize();
    QVERIFY(size < QFontInfo(inherited).pixelSize());
    for (QWidget *member : std::initializer_list<QWidget *>{label, wide, other}) {
        QVERIFY(FormFonts::drawnSmaller(member));
        QCOMPARE(QFontInfo(member->font()).pixelSize(), size);
    }
    QVERIFY(advance(wide->font(), longer) <= wide->width());

    wide->setText(QStringLiteral("Deep Sleep"));
    FormFonts::fitDefaultFontTexts(&parent);
    QCOMPARE(label->font(), sized(16));
    QCOMPARE(wide->font(), inherited);
    QVERIFY(!wide->testAttribute(Qt::WA_SetFont));
}

// A browser's texts shown in turn share one size, a rich text that sizes
// itself too, once any of them would need a scroll bar.
void TestFormFonts::browserTextsShareOneSize()
{
    QWidget parent;
    QFont large = parent.font();
    large.setPixelSize(17);
    parent.setFont(large);
    auto *browser = new QTextBrowser(&parent);
    browser->setGeometry(0, 0, 250, 181);
    parent.resize(270, 200);
    const QString rich = QStringLiteral("<body style=\"font-size:13px\"><p>Choose one.</p></body>");
    const QString shortText = QStringLiteral("Short.");
    const QString longText = QStringLiteral("A long description of the session. ").repeated(14);
    browser->setHtml(rich);
    FormFonts::setTextsShown(browser, {browser->toHtml(), shortText, longText});
    FormFonts::fitDefaultFont(browser);
    QVERIFY(FormFonts::drawnSmaller(browser));
    const int size = QFontInfo(browser->font()).pixelSize();
    QVERIFY(size < 13);
    const auto documentSize = [browser] {
        QTextCursor first(browser->document());
        first.movePosition(QTextCursor::NextCharacter);
        return QFontInfo(first.charFormat().font()).pixelSize();
    };
    QCOMPARE(documentSize(), size);
    for (const QString &text : {shortText, longText}) {
        FormFonts::showText(browser, text);
        QCOMPARE(browser->toPlainText(), text);
        QCOMPARE(documentSize(), size);
        QVERIFY(browser->document()->size().height() <= browser->viewport()->height());
    }
}

QTEST_MAIN(TestFormFonts)
#include "tst_formfonts.moc"
