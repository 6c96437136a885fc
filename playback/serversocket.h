#pragma once

#include <QString>
#include <QtGlobal>

#include <sys/types.h>

// The local socket of the PulseAudio server (or PipeWire's PulseAudio
// server) that this process's streams reach, and which server listens there:
// a restarted server binds a new socket at the same path, so a change of the
// socket's identity, or its absence, means that every stream opened on the
// server before is gone. Found the way the client library finds it:
// PULSE_SERVER's first local entry, else PULSE_RUNTIME_PATH, else
// XDG_RUNTIME_DIR/pulse, else /run/pulse. A server reached only over the
// network is not watched (isWatched() false). Any thread; no state is kept
// beyond the path. Why the ambient sound needs it: docs/design.md, "Two
// media back ends".
class ServerSocket
{
public:
    struct Identity
    {
        dev_t device = 0;
        ino_t inode = 0;
        qint64 changedNs = 0; // inode numbers are reused; the time it was made is not
        bool present = false;
        bool operator==(const Identity &other) const
        {
            return present == other.present && device == other.device && inode == other.inode &&
                   changedNs == other.changedNs;
        }
        bool operator!=(const Identity &other) const { return !(*this == other); }
    };

    // Takes the path from the environment of this moment.
    ServerSocket();
    explicit ServerSocket(const QString &path) : socketPath(path) {}

    bool isWatched() const { return !socketPath.isEmpty(); }
    QString path() const { return socketPath; }
    // The socket now; not present when it is missing or not a socket.
    Identity current() const;

    // The local socket path named by a PULSE_SERVER value; empty when it
    // names only remote servers.
    static QString localPathIn(const QString &serverList);

private:
    QString socketPath;
};
