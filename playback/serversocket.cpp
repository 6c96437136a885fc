/*
 * Picks the sound server's Unix socket path from the environment once, at construction; each
 * current() call then looks at that path afresh, so its result follows a socket that goes away or
 * is replaced.
 */
#include "serversocket.h"

#include <QFile>
#include <QStringList>

#include <sys/stat.h>

QString ServerSocket::localPathIn(const QString &serverList)
{
    const QStringList entries = serverList.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString entry : entries) {
        // "{machine-id}unix:/path" limits an entry to one machine; it is this one's
        // whenever the path exists here.
        if (entry.startsWith(QLatin1Char('{')))
            entry = entry.mid(entry.indexOf(QLatin1Char('}')) + 1);
        // "{id}unix:/tmp/p" ends up as "/tmp/p"; an entry such as "tcp:host" fails the slash test
        // and the next one is tried.
        if (entry.startsWith(QLatin1String("unix:")))
            entry = entry.mid(5);
        if (entry.startsWith(QLatin1Char('/')))
            return entry;
    }
    return {};
}

ServerSocket::ServerSocket()
{
    // The first variable set decides alone: a PULSE_SERVER without a local path leaves socketPath
    // empty instead of falling through to the runtime directories.
    if (qEnvironmentVariableIsSet("PULSE_SERVER")) {
        socketPath = localPathIn(qEnvironmentVariable("PULSE_SERVER"));
    } else if (qEnvironmentVariableIsSet("PULSE_RUNTIME_PATH")) {
        socketPath = qEnvironmentVariable("PULSE_RUNTIME_PATH") + QStringLiteral("/native");
    } else if (qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
        socketPath = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/native");
    } else {
        socketPath = QStringLiteral("/run/pulse/native");
    }
}

ServerSocket::Identity ServerSocket::current() const
{
    Identity identity;
    struct stat status;
    if (socketPath.isEmpty() || ::stat(QFile::encodeName(socketPath).constData(), &status) != 0 ||
        !S_ISSOCK(status.st_mode))
        return identity;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    // A new socket may get the old one's inode number; the change time still tells them apart.
    identity.changedNs = qint64(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    identity.present = true;
    return identity;
}
