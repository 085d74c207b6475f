// Connect latency: from the line's configuration to the first request the core carries, through
// the client's launcher, against the floor of the same core copied and started by hand. Runs
// alternate; prints each and the medians on standard error (the client's log goes to standard
// output). Not a test.
#include "catalog.h"
#include "core_process/assets.h"
#include "core_process/core_launcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// One SOCKS5 CONNECT to 127.0.0.1:target and an HTTP request; true when the answer came back.
bool carried(quint16 socksPort, quint16 target)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, socksPort);
    if (!s.waitForConnected(50))
        return false;
    s.write(QByteArray::fromHex("050100"));
    if (!s.waitForReadyRead(500) || s.read(2) != QByteArray::fromHex("0500"))
        return false;
    QByteArray req = QByteArray::fromHex("050100017f000001");
    req += char(target >> 8);
    req += char(target & 0xff);
    s.write(req);
    while (s.bytesAvailable() < 10 && s.waitForReadyRead(500)) {
    }
    const QByteArray reply = s.read(10);
    if (reply.size() < 2 || reply.at(1) != 0)
        return false;
    s.write("GET / HTTP/1.0\r\n\r\n");
    // Not until the end of the stream: the core keeps a side open a second after the other closed.
    QByteArray answer = s.readAll();
    while (!answer.contains("carried") && s.waitForReadyRead(500))
        answer += s.readAll();
    return answer.contains("carried");
}

// Lets the event loop run until the core carries a request; the elapsed milliseconds, or -1.
qint64 waitCarried(const QElapsedTimer &clock, quint16 socksPort, quint16 target)
{
    while (clock.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        if (carried(socksPort, target))
            return clock.elapsed();
    }
    return -1;
}

qint64 median(QList<qint64> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? -1 : v.at(v.size() / 2);
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    // What the requests through the core reach; on its own thread, as the measuring one blocks.
    QThread server;
    quint16 httpPort = 0;
    QSemaphore listening;
    QObject::connect(&server, &QThread::started, [&] {
        auto *http = new QTcpServer;
        QObject::connect(&server, &QThread::finished, http, &QObject::deleteLater);
        http->listen(QHostAddress::LocalHost, 0);
        httpPort = http->serverPort();
        QObject::connect(http, &QTcpServer::newConnection, http, [http] {
            while (QTcpSocket *c = http->nextPendingConnection()) {
                QObject::connect(c, &QTcpSocket::readyRead, c, [c] {
                    c->write("HTTP/1.0 200 OK\r\n\r\ncarried");
                    c->disconnectFromHost();
                });
            }
        });
        listening.release();
    });
    server.start();
    listening.acquire();

    QList<qint64> client, floor;
    for (int i = 0; i < runs; ++i) {
        const quint16 port = freePort();
        const QString config = Catalog::v2rayConfig(port, Catalog::Mode::Global);
        {
            QTemporaryDir tmp;
            CoreLauncher launcher;
            launcher.setTempDir(tmp.path());
            QElapsedTimer clock;
            clock.start();
            launcher.executeV2RayCore(config, port);
            client << waitCarried(clock, port, httpPort);
        }
        {
            QTemporaryDir tmp;
            QElapsedTimer clock;
            clock.start();
            const QString core = tmp.filePath(QStringLiteral("v2ray"));
            QFile::copy(Assets::path(CoreLauncher::coreAssetKey()), core);
            QFile::copy(Assets::path(CoreLauncher::kGeositeKey), tmp.filePath(QStringLiteral("geosite.dat")));
            QFile cfg(tmp.filePath(QStringLiteral("config.json")));
            cfg.open(QIODevice::WriteOnly);
            cfg.write(config.toUtf8());
            cfg.close();
            QFile::setPermissions(core, QFile::permissions(core) | QFile::ExeOwner);
            QProcess process;
            process.setWorkingDirectory(tmp.path());
            process.setStandardInputFile(QProcess::nullDevice());
            process.setStandardOutputFile(QProcess::nullDevice());
            process.start(core, {QStringLiteral("run")});
            floor << waitCarried(clock, port, httpPort);
            process.terminate();
            process.waitForFinished();
        }
        std::fprintf(stderr, "run %d: client %lld ms, core by hand %lld ms\n", i + 1, static_cast<long long>(client.last()),
                    static_cast<long long>(floor.last()));
    }
    server.quit();
    server.wait();
    std::fprintf(stderr, "connect latency (median): client %lld ms, floor %lld ms, client - floor %lld ms\n",
                static_cast<long long>(median(client)), static_cast<long long>(median(floor)),
                static_cast<long long>(median(client) - median(floor)));
    return 0;
}
