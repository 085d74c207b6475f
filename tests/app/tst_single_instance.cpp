/*
 * Checks that the first SingleInstance to claim a socket path keeps it, and that a later claim is
 * refused and raises the first through activationRequested. All instances live in one process, so
 * the first hears of the others once the event loop runs, which is why each refused claim is
 * followed by a wait. The later tests cover what may be in the way: a leftover file at the path,
 * or a runtime directory that is absent or open to others.
 */
#include "single_instance.h"
#include "test_env.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
    // The name must leave room for the terminating zero, which the memset above has already
    // written.
    if (size_t(name.size()) >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, name.constData(), name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    // bind() creates the file, and closing the descriptor does not remove it. As listen() was not
    // called, a connection to it is refused.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return bound;
}

// Sets environment variables and the working directory for one test, and puts them back.
class Scene
{
public:
    // The directory is noted on construction, before the test can change it.
    Scene() : m_cwd(QDir::currentPath()) {}
    // Environment and working directory belong to the whole process, so anything left changed
    // would reach later tests.
    ~Scene()
    {
        QDir::setCurrent(m_cwd);
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value())
                qputenv(it.key(), *it.value());
            else
                qunsetenv(it.key());
        }
    }
    void set(const char *name, const std::optional<QString> &value)
    {
        // Just the first value met is saved; a second set() of the same name must not replace the
        // original with the test's own value. nullopt records that the variable was unset, which
        // is not the same as empty.
        if (!m_saved.contains(name))
            m_saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        if (value)
            qputenv(name, QFile::encodeName(*value));
        else
            qunsetenv(name);
    }

private:
    QString m_cwd;
    // The keys are pointers compared by address, and they are read again in the destructor, so
    // names are passed as string literals.
    QMap<const char *, std::optional<QByteArray>> m_saved;
};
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
            // The second instance is gone before the first runs its loop, so its request has to
            // survive the sender.
            SingleInstance second(path);
            QVERIFY(!second.claim());
        }
        QVERIFY(activations.wait(5000));
        // The one that gave way left the first's socket alone.
        SingleInstance third(path);
        QVERIFY(!third.claim());
        // Two in all: one from the second instance and one from the third.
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
        // Makes sure there is something to take over; otherwise claim() would succeed for the
        // wrong reason.
        QVERIFY(QFileInfo::exists(path));

        SingleInstance first(path);
        QVERIFY(first.claim());
        QSignalSpy activations(&first, &SingleInstance::activationRequested);
        // A second claim shows that the first really listens at the path now, and did not merely
        // remove what was there.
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
        // Neither the group nor others may have read or write access to the socket file.
        QCOMPARE(QFileInfo(first.serverPath()).permissions() & others, QFileDevice::Permissions());

        QSignalSpy activations(&first, &SingleInstance::activationRequested);
        SingleInstance second;
        QVERIFY(!second.claim());
        QVERIFY(activations.wait(5000));
    }

    // Without a private runtime directory the socket goes to a private one in the user's cache,
    // never to a shared place where another user could answer in our stead.
    void withoutAPrivateRuntimeDirectory_data()
    {
        // An empty value means the variable is unset; "open" makes a directory that everybody may
        // write to.
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<bool>("cacheUsable");
        QTest::newRow("runtime directory unset") << QString() << true;
        QTest::newRow("runtime directory open to others") << u"open"_qs << true;
        QTest::newRow("nowhere private: unguarded") << QString() << false;
    }
    void withoutAPrivateRuntimeDirectory()
    {
        QFETCH(QString, runtime);
        QFETCH(bool, cacheUsable);
        QTemporaryDir scratch;
        // Declared after scratch and so destroyed before it: the working directory is put back
        // before the temporary one is removed.
        Scene scene;
        // Qt's own fallback is unusable: "<tmp>/runtime-<user>" is taken by a plain file.
        const QString tmp = scratch.filePath(u"tmp"_qs);
        QVERIFY(QDir().mkpath(tmp));
        QFile taken(tmp + u"/runtime-"_qs + QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        scene.set("TMPDIR", tmp);
        // With the working directory here, a bare file name used as the socket path would end up
        // at the second planted listener.
        QVERIFY(QDir::setCurrent(scratch.path()));
        QStringList shared{tmp + u"/vorlune.sock"_qs, scratch.filePath(u"vorlune.sock"_qs)};
        if (runtime.isEmpty()) {
            scene.set("XDG_RUNTIME_DIR", std::nullopt);
        } else {
            const QString dir = scratch.filePath(u"run"_qs);
            QVERIFY(QDir().mkpath(dir));
            // The mode mkpath() gives depends on the umask, so it is set outright.
            QCOMPARE(::chmod(QFile::encodeName(dir).constData(), 0777), 0);
            scene.set("XDG_RUNTIME_DIR", dir);
            shared << dir + u"/vorlune.sock"_qs;
        }
        // The unusable cache lies below tmp/vorlune.sock. A listener is planted at that path
        // further down, and no directory can be created beneath a socket.
        const QString cacheHome = scratch.filePath(cacheUsable ? u"cache"_qs : u"tmp/vorlune.sock/cache"_qs);
        scene.set("XDG_CACHE_HOME", cacheHome);
        // Another user's client listens wherever a shared path could lead.
        std::vector<std::unique_ptr<QLocalServer>> planted;
        for (const QString &path : shared) {
            planted.push_back(std::make_unique<QLocalServer>());
            // Has to come before the instance under test is built, so that each shared path is
            // already occupied.
            QVERIFY2(planted.back()->listen(path), qPrintable(path));
        }

        SingleInstance first;
        if (!cacheUsable) {
            QVERIFY(first.serverPath().isEmpty());
            // The warning must be announced before claim(), or init()'s rule would fail the test.
            // The text also has to give both reasons: the unset variable and the directory that
            // could not be created.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^SingleInstance: no private directory for the socket, running unguarded: XDG_RUNTIME_DIR is not set; cannot create "_qs));
            // Without a private place the client still starts, and claim() reports success
            // although no socket guards it.
            QVERIFY(first.claim());
            for (const auto &server : planted)
                QVERIFY(!server->hasPendingConnections());
            return;
        }
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + u"/run"_qs;
        // Shows that Qt took up the changed XDG_CACHE_HOME, so the user's real cache is not
        // involved.
        QVERIFY(dir.startsWith(cacheHome + u'/'));
        QCOMPARE(first.serverPath(), dir + u"/vorlune.sock"_qs);
        struct stat st;
        // lstat() does not follow a symbolic link, so a link to a directory elsewhere would fail
        // the next check.
        QCOMPARE(::lstat(QFile::encodeName(dir).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        // The mask drops the file type bits and leaves the permissions: everything for the owner,
        // nothing for anyone else.
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
        QCOMPARE(st.st_uid, ::geteuid());

        QVERIFY(first.claim()); // the planted listeners were not asked
        for (const auto &server : planted)
            QVERIFY(!server->hasPendingConnections());
        QSignalSpy activations(&first, &SingleInstance::activationRequested);
        SingleInstance second;
        QVERIFY(!second.claim());
        QVERIFY(activations.wait(5000));
    }
};

int main(int argc, char **argv)
{
    // Sets up the private environment before the application object exists; the default path test
    // relies on it.
    isolateUserSettings();
    QCoreApplication app(argc, argv);
    TstSingleInstance t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_single_instance.moc"
