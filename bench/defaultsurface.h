#pragma once

#include <QCoreApplication>
#include <QGLWidget>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>

// What the light is measured against: the plainest full-screen QGLWidget, on
// the toolkit's default format, cleared to one colour per paint. It runs in a
// process of its own, started in the environment the benchmark was started
// in, so that Mesa sets up its screen there as it comes: the light's choices
// (format, rasteriser threads) are made once per process and would otherwise
// apply to the reference too.
class DefaultSurface : public QGLWidget
{
public:
    DefaultSurface() : QGLWidget(QGLFormat::defaultFormat()) {}
    int red = 0, green = 0, blue = 0;

protected:
    void paintGL() override
    {
        glClearColor(float(red) / 255.0f, float(green) / 255.0f, float(blue) / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
};

// Prints figures as the last line of a reference run, "name=value ...".
inline void printFigures(const QMap<QString, double> &figures)
{
    QStringList pairs;
    for (auto it = figures.begin(); it != figures.end(); ++it)
        pairs << QStringLiteral("%1=%2").arg(it.key()).arg(it.value(), 0, 'f', 3);
    std::printf("figures %s\n", qPrintable(pairs.join(QLatin1Char(' '))));
    std::fflush(stdout);
}

// Runs this program again with arguments in environment and returns the
// figures its last "figures" line gives; empty when it failed. Its other
// output goes to stderr, marked as the reference's.
inline QMap<QString, double> runReference(const QStringList &arguments,
                                          const QProcessEnvironment &environment, int timeoutMs)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    QMap<QString, double> figures;
    if (!child.waitForFinished(timeoutMs)) {
        child.kill();
        child.waitForFinished();
        return figures;
    }
    const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith("figures ")) {
            if (!line.isEmpty())
                std::fprintf(stderr, "  reference: %s\n", line.constData());
            continue;
        }
        for (const QByteArray &pair : line.mid(8).split(' ')) {
            const int equals = pair.indexOf('=');
            if (equals > 0)
                figures.insert(QString::fromLatin1(pair.left(equals)),
                               pair.mid(equals + 1).toDouble());
        }
    }
    const QByteArray errors = child.readAllStandardError().trimmed();
    if (!errors.isEmpty())
        std::fprintf(stderr, "  reference stderr: %s\n", errors.constData());
    return child.exitCode() == 0 ? figures : QMap<QString, double>();
}
