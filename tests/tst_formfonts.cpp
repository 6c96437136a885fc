// Texts at the size their fixed layout was drawn for: point sizes the forms
// give become as many pixels, and a text wider than its label is drawn in the
// largest smaller size that fits instead of being clipped.

#include "formfonts.h"

#include <QLabel>
#include <QtTest>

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

QTEST_MAIN(TestFormFonts)
#include "tst_formfonts.moc"
