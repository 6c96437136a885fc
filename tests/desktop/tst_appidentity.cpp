// The program's identity as the application object carries it: the desktop
// file name, and the window icon from the icon theme, else the SVG compiled
// into the program. The running program's window, as a desktop reads it, is
// tests/e2e/identity.py's.

#include "appidentity.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The colour at the middle of the icon drawn at 64 x 64.
QColor centreOf(const QIcon &icon)
{
    return icon.pixmap(64, 64).toImage().pixelColor(32, 32);
}

bool write(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) &&
           file.write(contents) == contents.size();
}
} // namespace

class TestAppIdentity : public QObject
{
    Q_OBJECT

private slots:
    void desktopFileNameAndIcon();
    void iconFromTheThemeFirst();
};

void TestAppIdentity::desktopFileNameAndIcon()
{
    QIcon::setThemeSearchPaths({});
    AppIdentity::apply();
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("org.veloria.Veloria"));
    // No theme has it here: the compiled-in SVG, drawn at any size (the pale
    // centre of its glow).
    const QIcon icon = QApplication::windowIcon();
    QVERIFY(!icon.isNull());
    for (int size : {16, 48, 256})
        QCOMPARE(icon.pixmap(size, size).size(), QSize(size, size));
    QCOMPARE(centreOf(icon), QColor(0xff, 0xfa, 0xf0));
}

void TestAppIdentity::iconFromTheThemeFirst()
{
    QTemporaryDir icons;
    QVERIFY(write(icons.filePath("hicolor/index.theme"),
                  "[Icon Theme]\nName=Hicolor\nDirectories=scalable/apps\n\n"
                  "[scalable/apps]\nSize=128\nMinSize=8\nMaxSize=512\nType=Scalable\n"));
    QVERIFY(write(icons.filePath("hicolor/scalable/apps/org.veloria.Veloria.svg"),
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">"
                  "<rect width=\"16\" height=\"16\" fill=\"#ff0000\"/></svg>"));
    QIcon::setThemeSearchPaths({icons.path()});
    QIcon::setThemeName(QStringLiteral("hicolor"));
    QCOMPARE(centreOf(AppIdentity::icon()), QColor(Qt::red));
}

VELORIA_TEST_MAIN(TestAppIdentity)

#include "tst_appidentity.moc"
