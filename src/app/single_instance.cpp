#include "single_instance.h"
#include "base/private_dir.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QtDebug>

namespace {
constexpr int kWaitMs = 500;
constexpr QByteArrayView kRaise = "raise";
constexpr qint64 kMaxMessage = 64;
}

SingleInstance::SingleInstance(const QString &serverPath, QObject *parent)
    : QObject(parent), m_path(serverPath)
{
    if (m_path.isEmpty())
        m_path = defaultServerPath(&m_noPathReason);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultServerPath(QString *error)
{
    static const QString name = QStringLiteral("/vorlune.sock");
    // Not Qt's runtime location: without XDG_RUNTIME_DIR it falls back to a directory in the shared
    // /tmp, and to no directory at all (a path relative to wherever we were started) when another
    // user has taken that one.
    QStringList candidates;
    QString passedOver;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        passedOver = QStringLiteral("XDG_RUNTIME_DIR is not set; ");
    else
        candidates << runtime;
    candidates << QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/run");
    QString why;
    const QString dir = PrivateDir::first(candidates, &why);
    if (dir.isEmpty() && error)
        *error = passedOver + why;
    return dir.isEmpty() ? QString() : dir + name;
}

bool SingleInstance::claim()
{
    if (m_server)
        return true;
    if (m_path.isEmpty()) {
        // Better an unguarded client than one another user can keep from starting.
        qWarning("SingleInstance: no private directory for the socket, running unguarded: %s",
                 qPrintable(m_noPathReason));
        return true;
    }

    // Two starts at the same moment take turns; otherwise both could see no server and the later
    // listen() would silently replace the earlier one's socket file.
    QLockFile lock(m_path + QStringLiteral(".lock"));
    if (!lock.tryLock(2 * kWaitMs))
        qWarning("SingleInstance: could not lock %s", qPrintable(lock.fileName()));

    if (askRunningInstance())
        return false;

    // Nobody answered: whatever is at the path was left by an instance that is gone.
    QLocalServer::removeServer(m_path);
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_path)) {
        // Better an unguarded client than none at all.
        qWarning("SingleInstance: cannot listen on %s: %s", qPrintable(m_path),
                 qPrintable(server->errorString()));
        delete server;
        return true;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    return true;
}

bool SingleInstance::askRunningInstance()
{
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(kWaitMs))
        return false;
    socket.write(kRaise.data(), kRaise.size());
    socket.write("\n", 1);
    socket.waitForBytesWritten(kWaitMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kWaitMs);
    return true;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            while (socket->canReadLine()) {
                if (socket->readLine().trimmed() == kRaise)
                    emit activationRequested();
            }
            // Anything longer than a short request is not from us.
            if (socket->bytesAvailable() > kMaxMessage)
                socket->abort();
        });
    }
}
