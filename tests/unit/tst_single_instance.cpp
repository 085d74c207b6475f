/*
 * Runs several SingleInstance objects in one process on a shared socket path and checks that the
 * first claim() wins. A later claim() returns false and makes the first object emit
 * activationRequested. A plain file or dead socket left at the path must not stop a new first
 * instance from claiming it and hearing later ones. The default path depends on XDG_RUNTIME_DIR,
 * so main() isolates the settings before any test runs.
 */
#include "single_instance.h"
#include "test_env.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// What a killed instance leaves behind: a bound socket file with nobody listening.
bool leaveDeadSocket(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // sun_path is a fixed-size array. Using >= keeps one byte for the terminating zero left by
    // memset, so an overlong path fails here instead of overrunning the array.
    if (size_t(name.size()) >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, name.constData(), name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    // bind() creates the socket file and close() does not remove it. With no listen() call,
    // nothing can ever answer a connection to it.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return bound;
}
}

class TstSingleInstance : public QObject
{
    Q_OBJECT
private slots:
    void init() { QTest::failOnWarning(QRegularExpression(u".*"_qs)); }

    void laterStartRaisesTheFirst()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"app.sock"_qs);
        SingleInstance first(path);
        QVERIFY(first.claim());
        QSignalSpy activations(&first, &SingleInstance::activationRequested);
        {
            // The inner scope destroys the second instance before the wait, so its request must
            // still arrive after the sender is gone.
            SingleInstance second(path);
            QVERIFY(!second.claim());
        }
        QVERIFY(activations.wait(5000));
        // The one that gave way left the first's socket alone.
        SingleInstance third(path);
        QVERIFY(!third.claim());
        // The spy counts from its creation: one activation from the second instance plus one from
        // the third makes 2.
        QTRY_COMPARE_WITH_TIMEOUT(activations.count(), 2, 5000);
    }

    void leftoverAtPathIsTakenOver_data()
    {
        QTest::addColumn<bool>("socket");
        QTest::newRow("plain file") << false;
        QTest::newRow("socket nobody listens on") << true;
    }
    void leftoverAtPathIsTakenOver()
    {
        QFETCH(bool, socket);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"app.sock"_qs);
        if (socket) {
            QVERIFY(leaveDeadSocket(path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("left over");
        }
        // Confirms that something really occupies the path; otherwise the claim below would prove
        // nothing.
        QVERIFY(QFileInfo::exists(path));

        SingleInstance first(path);
        QVERIFY(first.claim());
        QSignalSpy activations(&first, &SingleInstance::activationRequested);
        SingleInstance second(path);
        QVERIFY(!second.claim());
        QVERIFY(activations.wait(5000));
    }

    void defaultPathIsPrivateToTheUser()
    {
        // main() pointed XDG_RUNTIME_DIR at a fresh directory.
        const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
        SingleInstance first;
        QCOMPARE(QFileInfo(first.serverPath()).absolutePath(), runtimeDir);
        QVERIFY(first.claim());
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther;
        // Masks out all but the group and other read and write bits: mode 0600 leaves nothing and
        // passes, while 0660 leaves the two group bits and fails.
        QCOMPARE(QFileInfo(first.serverPath()).permissions() & others, QFileDevice::Permissions());

        QSignalSpy activations(&first, &SingleInstance::activationRequested);
        SingleInstance second;
        QVERIFY(!second.claim());
        QVERIFY(activations.wait(5000));
    }
};

int main(int argc, char **argv)
{
    isolateUserSettings();
    QCoreApplication app(argc, argv);
    TstSingleInstance t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_single_instance.moc"
