// Which socket the audio server is reached by, and when it counts as another
// server's: the ambient sound relies on it to notice a server that went away
// or was started again while its back end reports that it plays.

#include "serversocket.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Binds a listening Unix socket at `path`, as a server does; -1 on failure.
int bindAt(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (fd < 0 || name.size() >= int(sizeof address.sun_path))
        return -1;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

class TestServerSocket : public QObject
{
    Q_OBJECT

private slots:
    void localPath_data();
    void localPath();
    void aRestartedServerIsAnotherOne();
};

void TestServerSocket::localPath_data()
{
    QTest::addColumn<QString>("serverList");
    QTest::addColumn<QString>("path");
    QTest::newRow("unix:") << "unix:/run/user/0/pulse/native"
                           << "/run/user/0/pulse/native";
    QTest::newRow("bare path") << "/tmp/pulse/native"
                               << "/tmp/pulse/native";
    QTest::newRow("this machine's") << "{3d1219c7}unix:/tmp/s"
                                    << "/tmp/s";
    QTest::newRow("remote only") << "tcp:host:4713 host2"
                                 << "";
    QTest::newRow("remote first") << "tcp:host unix:/tmp/s"
                                  << "/tmp/s";
    QTest::newRow("empty") << ""
                           << "";
}

void TestServerSocket::localPath()
{
    QFETCH(QString, serverList);
    QFETCH(QString, path);
    QCOMPARE(ServerSocket::localPathIn(serverList), path);
}

void TestServerSocket::aRestartedServerIsAnotherOne()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("native"));
    const ServerSocket socket(path);
    QVERIFY(socket.isWatched());
    QVERIFY(!socket.current().present);

    int server = bindAt(path);
    QVERIFY(server >= 0);
    const ServerSocket::Identity first = socket.current();
    QVERIFY(first.present);
    QCOMPARE(socket.current(), first);

    // Killed: its socket is left behind, and is still the same one.
    ::close(server);
    QCOMPARE(socket.current(), first);

    // Started again: the new server replaces the socket (the old one kept
    // aside here, so that its inode is not reused at once).
    QVERIFY(QFile::rename(path, path + QStringLiteral(".old")));
    server = bindAt(path);
    QVERIFY(server >= 0);
    QVERIFY(socket.current().present);
    QVERIFY(socket.current() != first);
    ::close(server);

    // A file that is not a socket is no server.
    QVERIFY(QFile::remove(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(!socket.current().present);
    QVERIFY(!ServerSocket(QString()).isWatched());
}

QTEST_GUILESS_MAIN(TestServerSocket)
#include "tst_serversocket.moc"
