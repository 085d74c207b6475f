/*
 * Runs the core launcher against a scripted fake core, and in two tests the real one, and checks
 * what it logs, signals, writes to disk and does to other processes. A test usually stages assets,
 * passes the fake core's behaviour to launch() as its config, waits on signal spies, then compares
 * the captured log, the files or the Failure carried by the signal. The launcher, log and scratch
 * directory are shared members that init builds anew for each test and cleanup takes down in a
 * fixed order. Some tests call the parsers and port checks directly, and those that need another
 * user or a mount skip themselves when the rights are not there.
 */
#include "failure_facts.h"
#include "port_holder.h"
#include "test_env.h"
#include "core_process/assets.h"
#include "core_process/core_exit.h"
#include "core_process/core_launcher.h"
#include "core_process/port_owner.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <optional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Has to equal the launcher's own log prefix character for character: output() picks lines by it
// and cuts off exactly its length, so a changed prefix makes the core's output look empty.
const QString kOutput = QStringLiteral(">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>Output: ");
const QString kError = QStringLiteral(">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>Error: ");
// The ceiling for one wait, not a delay. The waits return as soon as their condition holds, so a
// larger value costs time only when something fails.
constexpr int kBound = 10000; // ms

// The fake core takes its orders from the config the launcher writes for it: keys such as "exit",
// "stdout", "hang" and "listen" say what it does. An empty object makes it end at once with code
// 0.
QString fakeConfig(const QJsonObject &behaviour)
{
    return QString::fromUtf8(QJsonDocument(behaviour).toJson());
}

// Makes the parent directories, replaces what the file held and sets the permissions, on an
// existing file too. False means that the open, a full write or the permission change failed, so
// callers wrap it in QVERIFY.
bool writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions permissions)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.setPermissions(permissions);
}

// An unreadable file gives a marker text instead of an empty array, so it cannot pass for an empty
// file and the marker shows up in a failed comparison.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}


// A loopback HTTP server that answers every request with one fixed body.
class HttpServer : public QTcpServer
{
public:
    // Port 0 lets the kernel pick a free one; a test reads it back with serverPort() and writes it
    // into the core's config. The server runs in the test's own thread, so it answers only while
    // that thread runs its event loop.
    HttpServer()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request may arrive in pieces. Peeking leaves the bytes in the socket, so
                    // the next readyRead sees the earlier part again and the answer goes out once
                    // the blank line ending the headers is there.
                    if (!socket->peek(4096).contains("\r\n\r\n"))
                        return;
                    ++requests;
                    // There is no Content-Length, so closing the connection is what marks the end
                    // of the body. fetchThroughCore relies on that close to know it has the whole
                    // answer.
                    socket->write("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nthrough the core");
                    socket->disconnectFromHost();
                });
            }
        });
    }
    // Lets a test tell a request that never arrived from one whose answer was lost on the way
    // back.
    int requests = 0;
};

}

// Qt Test runs init and cleanup around each test function and each row of its _data table, so no
// row sees the files, log lines or cores of the one before. Spies are made inside the tests, after
// init has built the launcher they watch.
class CoreLauncherTest : public QObject
{
    Q_OBJECT

public:
    // Whether this test has a mount namespace of its own to mount file systems in.
    bool ownMounts = false;

private:
    std::unique_ptr<QTemporaryDir> _scratch;
    std::unique_ptr<LogCapture> _log;
    // Owns the QProcess objects that launch() hands out. Destroying it ends the cores still
    // running, which is why cleanup resets it before the other members.
    std::unique_ptr<CoreLauncher> _launcher;
    quint16 _port = 0; // the SOCKS port a launch makes sure is free

    QString scratch(const QString &name) const { return _scratch->filePath(name); }
    QString assetRoot() const { return scratch(QStringLiteral("assets")); }
    // Asked of the launcher instead of being built from the scratch path, so the tests look where
    // it would really put the core. The error text is dropped, as the callers need only the path.
    QString coreDir() const
    {
        QString error;
        return _launcher->coreDir(&error);
    }

    // Assets with the fake core, not executable: the launcher's chmod has to make it so.
    void useFakeCore()
    {
        // QVERIFY returns from the function it stands in. A failure here leaves this helper and is
        // recorded, but the calling test still goes on to its next line.
        QFile fake(QStringLiteral(FAKE_CORE));
        QVERIFY(fake.open(QIODevice::ReadOnly));
        // The root has to move before the paths are asked for; otherwise the two writes below
        // would go to the staged assets that the real-core tests use.
        Assets::setRoot(assetRoot());
        QVERIFY(writeFile(Assets::path(CoreLauncher::coreAssetKey()), fake.readAll(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        // These known bytes are looked for again by logsEachStepInOrder, which expects them in
        // geosite.dat beside the core.
        QVERIFY(writeFile(Assets::path(CoreLauncher::kGeositeKey), "geosite", QFile::ReadOwner | QFile::WriteOwner));
    }

    // Launches and waits for the core to start; the process stays with the launcher.
    QProcess *launch(const QString &config)
    {
        // Both spies are connected before the launch begins, so a failure reported early is still
        // on record when the warning below is put together.
        QSignalSpy started(_launcher.get(), &CoreLauncher::started);
        QSignalSpy failed(_launcher.get(), &CoreLauncher::launchFailed);
        _launcher->executeV2RayCore(config, _port);
        // The wait watches for a start alone, so a launch that fails uses up the whole kBound
        // first. The warning then fails the test by itself, because init turns warnings into
        // failures, and it carries the launcher's reason into the report.
        if (!started.wait(kBound))
            qWarning("no start; failures: %s", qPrintable(failed.isEmpty() ? QString() : failed.first().at(0).value<Failure>().detail));
        // Null when no core started. The pointer is borrowed and a later launch may delete the
        // process behind it, so a test that launches twice keeps the first one in a QPointer.
        return started.isEmpty() ? nullptr : started.first().first().value<QProcess *>();
    }

    // A core of ours that is not our child, as an earlier run leaves it; its pid.
    // dir: where it runs from; our core directory unless told otherwise.
    qint64 startEarlierCore(const QJsonObject &behaviour, QString dir = {})
    {
        if (dir.isEmpty())
            dir = coreDir();
        QDir().mkpath(dir);
        // QFile::copy refuses to overwrite, so a core already staged there has to go first.
        QFile::remove(dir + QStringLiteral("/v2ray-core"));
        if (!QFile::copy(QStringLiteral(FAKE_CORE), dir + QStringLiteral("/v2ray-core"))
            || !writeFile(dir + QStringLiteral("/config.json"), fakeConfig(behaviour).toUtf8(),
                          QFile::ReadOwner | QFile::WriteOwner))
            return 0;
        // Returns 0 when the copy, the config or the start failed, and callers check for that
        // before using the pid. The core is told only "run" and its working directory, so
        // config.json has to be in place before the start.
        qint64 pid = 0;
        return QProcess::startDetached(dir + QStringLiteral("/v2ray-core"), {QStringLiteral("run")}, dir, &pid) ? pid : 0;
    }

    // The core's output is logged in whatever pieces the pipe delivers, and one line may be split
    // over two entries: "hel" and "lo\n" join to "hello\n". Tests therefore compare the joined
    // text and not single entries.
    QString output() const
    {
        QString text;
        for (const QString &line : _log->lines)
            if (line.startsWith(kOutput))
                text += line.mid(kOutput.size());
        return text;
    }

    // Counts the banners of the whole test, not of the current core, since the log is not cleared
    // between launches. After a second core has come up the count is 2, which is how
    // realCoreOneAtATimeOnItsPort waits for it.
    int coreReadyCount() const
    {
        static const QRegularExpression ready(QStringLiteral("V2Ray \\S+ started"));
        return int(output().count(ready));
    }

    // A SOCKS5 CONNECT through the core to host:port (an IPv4 address or a name the core
    // must route without resolving it), then one HTTP request; returns what came back.
    QByteArray fetchThroughCore(quint16 socksPort, const QByteArray &host, quint16 port)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, socksPort);
        // Written before the connection is up; QTcpSocket queues the bytes and sends them once it
        // is connected.
        socket.write(QByteArray::fromHex("050100")); // version 5, one method: no authentication
        // The answer 05 00 accepts the offered method. Waiting with qWaitFor keeps the event loop
        // running, which the HttpServer in this same thread needs in order to reply; a blocking
        // wait would stall both ends.
        if (!QTest::qWaitFor([&] { return socket.bytesAvailable() >= 2; }, kBound) || socket.read(2) != QByteArray::fromHex("0500"))
            return "<no SOCKS greeting>";
        // Version 5, command 1 for CONNECT, and a reserved zero. The address type, the address and
        // the port follow.
        QByteArray request = QByteArray::fromHex("050100");
        QHostAddress ip;
        // Only a literal address parses here, which chooses between the two SOCKS address forms. A
        // name is passed on as it is, so the core has to route it by its domain rules.
        if (ip.setAddress(QString::fromLatin1(host))) {
            request += '\x01';
            const quint32 v4 = ip.toIPv4Address();
            for (int shift = 24; shift >= 0; shift -= 8)
                request += char(v4 >> shift);
        } else {
            request += '\x03' + QByteArray(1, char(host.size())) + host;
        }
        // The port goes high byte first as well: 80 is sent as 00 50.
        request += char(port >> 8);
        request += char(port);
        socket.write(request);
        // A reply with an IPv4 address has 10 bytes: four of header, four of address and two of
        // port. Byte 1 is the result, 0 meaning success. Reading exactly ten leaves anything after
        // them for the HTTP answer.
        if (!QTest::qWaitFor([&] { return socket.bytesAvailable() >= 10; }, kBound) || socket.read(10).at(1) != 0)
            return "<SOCKS CONNECT refused>";
        socket.write("GET / HTTP/1.0\r\n\r\n");
        // The server closes after its one answer, so the closed state means that all of it has
        // arrived. The bytes stay readable afterwards and include the HTTP headers, which is why
        // callers test the end of the text.
        if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, kBound))
            return "<still open>";
        return socket.readAll();
    }

    // The rules are tried in order, so geosite:cn has to stand before the pattern that matches any
    // name, or listed domains would be dropped too. A literal address matches neither rule and
    // takes the first outbound. The redirect replaces both host and port, so a request for port 80
    // still arrives at httpPort.
    QString realConfig(quint16 socksPort, quint16 httpPort)
    {
        // Domains in geosite:cn go to the test's server; any other name is dropped, so no
        // name is ever looked up; addresses go straight out.
        const QJsonObject config{
            {QStringLiteral("log"), QJsonObject{{QStringLiteral("loglevel"), QStringLiteral("warning")}}},
            {QStringLiteral("inbounds"),
             QJsonArray{QJsonObject{{QStringLiteral("listen"), QStringLiteral("127.0.0.1")},
                                    {QStringLiteral("port"), socksPort},
                                    {QStringLiteral("protocol"), QStringLiteral("socks")},
                                    {QStringLiteral("settings"), QJsonObject{{QStringLiteral("udp"), false}}}}}},
            {QStringLiteral("outbounds"),
             QJsonArray{QJsonObject{{QStringLiteral("protocol"), QStringLiteral("freedom")}},
                        QJsonObject{{QStringLiteral("protocol"), QStringLiteral("freedom")},
                                    {QStringLiteral("tag"), QStringLiteral("cn")},
                                    {QStringLiteral("settings"),
                                     QJsonObject{{QStringLiteral("redirect"),
                                                  QStringLiteral("127.0.0.1:%1").arg(httpPort)}}}},
                        QJsonObject{{QStringLiteral("protocol"), QStringLiteral("blackhole")},
                                    {QStringLiteral("tag"), QStringLiteral("block")}}}},
            {QStringLiteral("routing"),
             QJsonObject{{QStringLiteral("rules"),
                          QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("field")},
                                                 {QStringLiteral("domain"), QJsonArray{QStringLiteral("geosite:cn")}},
                                                 {QStringLiteral("outboundTag"), QStringLiteral("cn")}},
                                     QJsonObject{{QStringLiteral("type"), QStringLiteral("field")},
                                                 {QStringLiteral("domain"), QJsonArray{QStringLiteral("regexp:.")}},
                                                 {QStringLiteral("outboundTag"), QStringLiteral("block")}}}}}},
        };
        return QString::fromUtf8(QJsonDocument(config).toJson());
    }

private slots:
    void init()
    {
        // Any warning logged during a test fails it, including those Qt prints itself, for
        // instance when a QProcess is destroyed while its program still runs. Tests therefore end
        // and await the processes they start.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        _scratch = std::make_unique<QTemporaryDir>();
        // Capturing begins before the launcher exists, so nothing it logs is missed and the first
        // entries of the log are its own.
        _log = std::make_unique<LogCapture>();
        _launcher = std::make_unique<CoreLauncher>();
        _launcher->setTempDir(scratch(QStringLiteral("tmp")));
        QDir().mkpath(scratch(QStringLiteral("tmp")));
        // Picked anew for each test, so one test's core or port holder does not stand in the next
        // one's way.
        _port = freePort();
    }

    void cleanup()
    {
        // The order matters: the launcher stops its cores while the log can still take their last
        // lines and before the directory they run from is deleted.
        _launcher.reset(); // ends cores still running
        Assets::setRoot(QStringLiteral(STAGED_ASSETS)); // the real core, as the build staged it
        _log.reset();
        _scratch.reset();
    }

    void logsEachStepInOrder()
    {
        useFakeCore();
        QSignalSpy exited(_launcher.get(), &CoreLauncher::exited);
        QProcess *process = launch(fakeConfig({{QStringLiteral("stdout"), QJsonArray{QStringLiteral("hello")}},
                                               {QStringLiteral("exit"), 3}}));
        QVERIFY(process);
        // Read before the wait, because QProcess reports 0 once the process has ended.
        const qint64 pid = process->processId();
        QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, kBound);
        QCOMPARE(exited.first().first().toInt(), 3);

        // The core ran in its own directory, with "run" as its only argument.
        const QString dir = coreDir();
        QCOMPARE(output(), QStringLiteral("args:run\ncwd:") + dir + QStringLiteral("\nhello\n"));
        const QStringList &lines = _log->lines;
        // Four lines of the launch, at least one of output and the exit line make six. The slices
        // below count on that many.
        QVERIFY(lines.size() >= 6);
        // The texts are the launcher's own, spelling included; correcting a word here alone would
        // break the comparison.
        QCOMPARE(lines.mid(0, 4),
                 (QStringList{QStringLiteral("Not running on macOS"),
                              QStringLiteral(">>>>>>>>>>>>>>>temp dir>>>>>") + dir + QStringLiteral("/v2ray-core"),
                              QStringLiteral(">>>>>>>>>>>>>>>config flie dir>>>>>") + dir + QStringLiteral("/config.json"),
                              QStringLiteral(">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>process_ID: ") + QString::number(pid)}));
        // Takes the entries after the first four and before the last. With six lines that is
        // mid(4, 1), one entry; more appear when the output came in several pieces.
        for (const QString &line : lines.mid(4, lines.size() - 5))
            QVERIFY2(line.startsWith(kOutput), qPrintable(line));
        QCOMPARE(lines.last(), QStringLiteral("Exit code: 3"));
        QCOMPARE(readFile(dir + QStringLiteral("/geosite.dat")), QByteArray("geosite"));
    }

    // The asset is not executable: the core runs only when it was made so before the start.
    void makesBothFilesExecutableBeforeTheStart()
    {
        useFakeCore();
        QSignalSpy exited(_launcher.get(), &CoreLauncher::exited);
        QVERIFY(launch(fakeConfig({})));
        QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, kBound);
        QCOMPARE(exited.first().at(0).toInt(), 0);
        const QString dir = coreDir();
        QVERIFY(QFileInfo(dir + QStringLiteral("/v2ray-core")).isExecutable());
        QVERIFY(QFileInfo(dir + QStringLiteral("/config.json")).isExecutable());
        QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/v2ray-core.part"))); // nothing half-written left
    }

    void writesTheConfigByteForByte()
    {
        useFakeCore();
        QSignalSpy exited(_launcher.get(), &CoreLauncher::exited);
        // A longer file from an earlier connect is replaced, not partly overwritten.
        QVERIFY(launch(fakeConfig({{QStringLiteral("stdout"), QJsonArray{QString(500, QLatin1Char('x'))}}})));
        QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, kBound);

        // Chosen to show up any reworking of the text: letters outside ASCII, a CRLF, a tab and a
        // trailing space, none of which survives parsing and writing the JSON again. It is also
        // far shorter than the first config, so leftover bytes would appear behind it.
        const QString config = QStringLiteral("{\"exit\": 0, \"线路\": \"香港 ✓\"}\r\n\t ");
        QVERIFY(launch(config));
        QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 2, kBound);
        QCOMPARE(readFile(coreDir() + QStringLiteral("/config.json")), config.toUtf8());
    }

    // The copy an earlier launch left runs again only while it is still the asset, a plain file
    // that runs and has no other name; anything else is written anew first.
    void reusesTheStagedCoreOnlyWhileItIsTheAsset_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("kept");
        QTest::newRow("untouched") << QString() << true;
        QTest::newRow("one byte changed") << u"byte"_qs << false;
        QTest::newRow("no longer executable") << u"mode"_qs << false;
        QTest::newRow("a second name") << u"link"_qs << false;
        QTest::newRow("a symlink to the asset") << u"symlink"_qs << false;
        QTest::newRow("the asset replaced") << u"asset"_qs << false;
    }
    void reusesTheStagedCoreOnlyWhileItIsTheAsset()
    {
        QFETCH(QString, change);
        QFETCH(bool, kept);
        useFakeCore();
        QSignalSpy exited(_launcher.get(), &CoreLauncher::exited);
        QVERIFY(launch(fakeConfig({})));
        QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, kBound);
        // Older than a tick of the kernel's clock, the copy is recorded as checked by the next
        // launch, and a change after that must still be seen.
        QTest::qWait(1100);
        // Without this second launch the rows would test only a copy that has not yet been
        // recorded as checked, and a change missed because of that record would go unseen.
        QVERIFY(launch(fakeConfig({})));
        QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 2, kBound);
        const QString core = coreDir() + QStringLiteral("/v2ray-core");
        const QString asset = Assets::path(CoreLauncher::coreAssetKey());
        if (change == QLatin1String("byte")) {
            QFile file(core);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Flips the lowest bit of the last byte, which changes the content but not the size,
            // so comparing sizes is not enough to notice it. Reading moves the position on by one,
            // hence the second seek before writing.
            QVERIFY(file.seek(file.size() - 1));
            char last = 0;
            QVERIFY(file.getChar(&last));
            QVERIFY(file.seek(file.size() - 1));
            QVERIFY(file.putChar(char(last ^ 1)));
        } else if (change == QLatin1String("mode")) {
            QVERIFY(QFile::setPermissions(core, QFile::ReadOwner | QFile::WriteOwner));
        } else if (change == QLatin1String("link")) {
            // A hard link: the content, mode and inode stay the same and only the link count
            // rises. The file could then be changed through the other name.
            QVERIFY(::link(QFile::encodeName(core).constData(), QFile::encodeName(scratch(u"other-name"_qs)).constData()) == 0);
        } else if (change == QLatin1String("symlink")) {
            QVERIFY(QFile::remove(core));
            QVERIFY(QFile::link(asset, core));
        } else if (change == QLatin1String("asset")) {
            // Here the asset changes and the copy does not. One added newline is enough to make
            // the staged core out of date.
            QVERIFY(writeFile(asset, readFile(asset) + '\n', QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        }
        struct stat before;
        // lstat describes the name itself. With stat the symlink row would record the inode of the
        // asset it points to.
        QCOMPARE(::lstat(QFile::encodeName(core).constData(), &before), 0);

        QVERIFY(launch(fakeConfig({})));
        QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 3, kBound);
        QCOMPARE(exited.at(2).at(0).toInt(), 0);
        struct stat after;
        QCOMPARE(::lstat(QFile::encodeName(core).constData(), &after), 0);
        // The inode tells whether the file was kept or replaced: a copy used again keeps its
        // number, while a new file renamed into place brings its own. Content alone could not show
        // this, as it has to equal the asset in both cases.
        QCOMPARE(after.st_ino == before.st_ino, kept);
        QVERIFY(S_ISREG(after.st_mode));
        QVERIFY(QFileInfo(core).isExecutable());
        QCOMPARE(readFile(core), readFile(asset));
    }

    void closesTheCoresInput()
    {
        useFakeCore();
        QSignalSpy exited(_launcher.get(), &CoreLauncher::exited);
        // The text "stdin ended" shows that the core's read met the end of its input and did not
        // wait for more.
        QVERIFY(launch(fakeConfig({{QStringLiteral("readStdin"), true}})));
        QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, kBound);
        QVERIFY(output().contains(QStringLiteral("stdin ended")));
    }

    // Read as it comes (more than a pipe holds) and logged apart from the output.
    void logsTheCoresErrorsUnderTheirOwnPrefix()
    {
        useFakeCore();
        QSignalSpy exited(_launcher.get(), &CoreLauncher::exited);
        QVERIFY(launch(fakeConfig({{QStringLiteral("stderrBytes"), 200000},
                                   {QStringLiteral("stdout"), QJsonArray{QStringLiteral("after")}}})));
        QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, kBound);
        QString errors;
        // The errors come in pieces too, each with its own prefix. Equality with exactly 200000
        // letters shows that no piece was lost, doubled or mixed with the output.
        for (const QString &line : std::as_const(_log->lines))
            if (line.startsWith(kError))
                errors += line.mid(kError.size());
        QCOMPARE(errors, QString(200000, QLatin1Char('e')));
        QVERIFY(output().endsWith(QStringLiteral("after\n")));
    }

    // How the core ended and the last of what it said → what the user is told and the log.
    void exitReasons_data()
    {
        // These rows go straight to CoreExit::failure with no process behind them, so endings that
        // are awkward to bring about, such as a segmentation fault, can be tried as plain values.
        QTest::addColumn<bool>("crashed");
        QTest::addColumn<int>("code"); // the exit code, or the signal when crashed
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("facts");
        QTest::addColumn<QString>("detail");
        const QString portLine = u"Failed to start: app/proxyman/inbound: failed to listen TCP on 1080 > "
                                 "listen tcp [::1]:1080: bind: address already in use"_qs;
        QTest::newRow("stopped") << false << 0 << QString() << u"CoreStopped"_qs << u"the V2Ray core stopped"_qs;
        QTest::newRow("exit code") << false << 23 << u"V2Ray 4.34.0\n"_qs << u"CoreStopped exit 23"_qs
                                   << u"the V2Ray core stopped with exit code 23"_qs;
        QTest::newRow("its reason, among other lines")
            << false << 23 << u"V2Ray 4.34.0\nFailed to start: main: failed to read config\nmore\n"_qs
            << u"CoreStopped exit 23"_qs
            << u"the V2Ray core stopped with exit code 23: Failed to start: main: failed to read config"_qs;
        // The port and the address in the message both come from the core's line, and the IPv6
        // brackets are kept: [::1]:1080 gives port 1080.
        QTest::newRow("port in use, IPv6") << false << 255 << portLine << u"PortTaken port 1080 exit 255"_qs
                                           << u"the V2Ray core stopped with exit code 255: [::1]:1080 is already in use"_qs;
        // A unix socket has no port number to extract. The failure still counts as a taken port,
        // with 0 for the unknown number and a general sentence in place of the address.
        QTest::newRow("some address in use") << false << 255 << u"listen unix @x: bind: address already in use"_qs
                                             << u"PortTaken port 0 exit 255"_qs
                                             << u"the V2Ray core stopped with exit code 255: a port it listens on is already in use"_qs;
        // The port line is passed in on purpose: when a signal ended the core, the signal is the
        // reason, whatever the core printed before.
        QTest::newRow("killed") << true << SIGKILL << portLine << u"CoreCrashed"_qs
                                << u"the V2Ray core was killed or crashed (signal 9)"_qs;
        QTest::newRow("crashed") << true << SIGSEGV << QString() << u"CoreCrashed"_qs
                                 << u"the V2Ray core was killed or crashed (signal 11)"_qs;
    }
    void exitReasons()
    {
        QFETCH(bool, crashed);
        QFETCH(int, code);
        QFETCH(QString, output);
        QFETCH(QString, facts);
        QFETCH(QString, detail);
        // Parameters that belong to only one kind of ending share a column: code is the exit code
        // for a normal exit and the signal number for a crash.
        const Failure f = CoreExit::failure(crashed ? QProcess::CrashExit : QProcess::NormalExit, code, output);
        // The local variable hides the function of the same name, so the call needs the leading
        // colons.
        QCOMPARE(::facts(f), facts);
        QCOMPARE(f.detail, detail);
    }

    void tellsWhyTheCoreEnded_data()
    {
        // The same reasons as in exitReasons, but from a process that really ran, so the way from
        // its output and exit status to the signal is covered too.
        QTest::addColumn<QJsonObject>("behaviour");
        QTest::addColumn<bool>("kill");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("facts");
        QTest::addColumn<QString>("detail");
        QTest::newRow("stopped") << QJsonObject{} << false << 0 << QStringLiteral("CoreStopped")
                                 << QStringLiteral("the V2Ray core stopped");
        QTest::newRow("exit code") << QJsonObject{{QStringLiteral("exit"), 23}} << false << 23
                                   << QStringLiteral("CoreStopped exit 23")
                                   << QStringLiteral("the V2Ray core stopped with exit code 23");
        QTest::newRow("bad config")
            << QJsonObject{{QStringLiteral("stdout"), QJsonArray{QStringLiteral("Failed to start: main: failed to read config")}},
                           {QStringLiteral("exit"), 23}}
            << false << 23 << QStringLiteral("CoreStopped exit 23")
            << QStringLiteral("the V2Ray core stopped with exit code 23: Failed to start: main: failed to read config");
        QTest::newRow("port in use")
            << QJsonObject{{QStringLiteral("stdout"),
                            QJsonArray{QStringLiteral("Failed to start v2ray.com/core/app/proxyman/inbound: failed to listen TCP on "
                                                      "10808 > listen tcp 127.0.0.1:10808: bind: address already in use")}},
                           {QStringLiteral("exit"), 255}}
            << false << 255 << QStringLiteral("PortTaken port 10808 exit 255")
            << QStringLiteral("the V2Ray core stopped with exit code 255: 127.0.0.1:10808 is already in use");
        // A death by signal is reported as the negative signal number, so SIGKILL gives -9 as the
        // exit code. The core has to hang here, or it might end by itself before the kill reaches
        // it.
        QTest::newRow("killed") << QJsonObject{{QStringLiteral("hang"), true}} << true << -SIGKILL
                                << QStringLiteral("CoreCrashed")
                                << QStringLiteral("the V2Ray core was killed or crashed (signal 9)");
    }
    void tellsWhyTheCoreEnded()
    {
        QFETCH(QJsonObject, behaviour);
        QFETCH(bool, kill);
        QFETCH(int, exitCode);
        QFETCH(QString, facts);
        QFETCH(QString, detail);
        useFakeCore();
        QSignalSpy exited(_launcher.get(), &CoreLauncher::exited);
        QProcess *process = launch(fakeConfig(behaviour));
        QVERIFY(process);
        if (kill)
            process->kill();
        QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, kBound);
        QCOMPARE(exited.first().at(0).toInt(), exitCode);
        // The signal's first argument is the exit code and its second the Failure with the text
        // for the user.
        const auto why = exited.first().at(1).value<Failure>();
        QCOMPARE(::facts(why), facts);
        QCOMPARE(why.detail, detail);
        QCOMPARE(_log->lines.last(), QStringLiteral("Exit code: ") + QString::number(exitCode));
    }

    void endsTheLaunchWhenAStepFails_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("no core asset") << QStringLiteral("no core");
        QTest::newRow("no geosite asset") << QStringLiteral("no geosite");
        QTest::newRow("config cannot be written") << QStringLiteral("config is a directory");
        QTest::newRow("core cannot start") << QStringLiteral("core is not a program");
    }
    void endsTheLaunchWhenAStepFails()
    {
        QFETCH(QString, fault);
        useFakeCore();
        // Each fault stops a different step. A directory in the place of config.json defeats the
        // open even for root, whom permission bits would not stop. The text file can be copied and
        // made executable, so that launch fails only when the program is to run.
        if (fault == QLatin1String("no core"))
            QVERIFY(QFile::remove(Assets::path(CoreLauncher::coreAssetKey())));
        else if (fault == QLatin1String("no geosite"))
            QVERIFY(QFile::remove(Assets::path(CoreLauncher::kGeositeKey)));
        else if (fault == QLatin1String("config is a directory"))
            QVERIFY(QDir().mkpath(coreDir() + QStringLiteral("/config.json")));
        else
            QVERIFY(writeFile(Assets::path(CoreLauncher::coreAssetKey()), "not a program\n", QFile::ReadOwner | QFile::WriteOwner));

        QSignalSpy started(_launcher.get(), &CoreLauncher::started);
        QSignalSpy failed(_launcher.get(), &CoreLauncher::launchFailed);
        _launcher->executeV2RayCore(fakeConfig({}), _port);
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, kBound);
        QCOMPARE(started.count(), 0);
        // The reason in the log has to be the one the signal carries, and it has to come last:
        // nothing more is attempted after the failure.
        QCOMPARE(_log->lines.last(), QStringLiteral("V2Ray core launch failed: ") + failed.first().at(0).value<Failure>().detail);
    }

    // Another local user must not be able to plant, swap or block what we run: a directory that
    // is not private, or that programs cannot run from, is passed over for the next candidate.
    void usesADirectoryOnlyThisUserCanWrite_data()
    {
        QTest::addColumn<QString>("first"); // what is at each candidate before the launch
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("used"); // the candidate the core runs from; -1: none
        QTest::addColumn<QString>("detail"); // why candidates were passed over; %1, %2: the two
        // An empty entry means that nothing is at that path and the launcher has to make the
        // directory itself. In the rows expecting 1, the second candidate is such a path.
        QTest::newRow("made fresh") << QString() << QString() << 0 << QString();
        QTest::newRow("a symlink to our own directory") << u"symlink"_qs << QString() << 1
                                                        << u"%1 is a symbolic link"_qs;
        QTest::newRow("open to others") << u"mode 0777"_qs << QString() << 1
                                        << u"%1 is open to other users (mode 777)"_qs;
        QTest::newRow("someone else's") << u"owner nobody"_qs << QString() << 1
                                        << u"%1 belongs to another user (uid 65534)"_qs;
        QTest::newRow("on a noexec file system") << u"noexec"_qs << QString() << 1
                                                 << u"%1 is on a file system mounted noexec"_qs;
        QTest::newRow("none usable") << u"symlink"_qs << u"mode 0777"_qs << -1
                                     << u"no private directory to run the core from: %1 is a symbolic link; "
                                        "%2 is open to other users (mode 777)"_qs;
    }
    void usesADirectoryOnlyThisUserCanWrite()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, used);
        QFETCH(QString, detail);
        useFakeCore();
        const QStringList dirs{scratch(u"run/vorlune"_qs), scratch(u"cache/core"_qs)};
        // The order is the order of preference. The candidates have different parents, so a file
        // system can be mounted over "run" without touching the second one.
        _launcher->setCoreDirs(dirs);
        // Set before anything is mounted, so a check that fails later still detaches the file
        // system before cleanup deletes the scratch directory. When nothing is mounted the call
        // merely returns an error.
        auto unmount = qScopeGuard([this] { ::umount2(QFile::encodeName(scratch(u"run"_qs)).constData(), MNT_DETACH); });
        for (int i = 0; i < 2; ++i) {
            const QString existing = i == 0 ? first : second;
            const QByteArray path = QFile::encodeName(dirs[i]);
            // Makes the parent alone. The candidate stays absent unless a branch below creates it.
            QVERIFY(QDir().mkpath(QFileInfo(dirs[i]).path()));
            if (existing == u"symlink") {
                QVERIFY(QDir().mkpath(scratch(u"elsewhere"_qs)));
                QVERIFY(QFile::link(scratch(u"elsewhere"_qs), dirs[i]));
            } else if (existing == u"mode 0777") {
                QCOMPARE(::mkdir(path.constData(), 0700), 0);
                // A separate chmod, because the umask trims the mode given to mkdir: with 022,
                // asking for 0777 would yield 0755, and the directory would not be open for others
                // to write in.
                QCOMPARE(::chmod(path.constData(), 0777), 0);
            } else if (existing == u"owner nobody") {
                if (::geteuid() != 0)
                    QSKIP("needs root to give a directory away");
                QCOMPARE(::mkdir(path.constData(), 0700), 0);
                QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
            } else if (existing == u"noexec") {
                if (!ownMounts)
                    QSKIP("needs root and a mount namespace of its own");
                // Mounted on the parent, so the launcher can still create the candidate inside it.
                // With mode 0700 and root as owner, noexec is the one thing left to object to.
                QCOMPARE(::mount("tmpfs", QFile::encodeName(scratch(u"run"_qs)).constData(), "tmpfs",
                                 MS_NOEXEC | MS_NOSUID | MS_NODEV, "mode=0700"),
                         0);
            }
        }

        QSignalSpy started(_launcher.get(), &CoreLauncher::started);
        QSignalSpy failed(_launcher.get(), &CoreLauncher::launchFailed);
        _launcher->executeV2RayCore(fakeConfig({{u"hang"_qs, true}}), _port);
        // Either signal ends the wait, so a launch that goes the wrong way shows at once and not
        // after the full timeout.
        QTRY_COMPARE_WITH_TIMEOUT(started.count() + failed.count(), 1, kBound);
        // replace() instead of arg(), because most rows lack one marker or both. QString::arg
        // warns about a missing marker, and a warning fails the test.
        detail.replace(u"%1"_qs, dirs[0]).replace(u"%2"_qs, dirs[1]);
        if (used < 0) {
            const auto why = failed.first().at(0).value<Failure>();
            QCOMPARE(::facts(why), u"NoCoreDirectory"_qs);
            QCOMPARE(why.detail, detail);
            // The refused symlink must not have been followed: not a single file may have been
            // written where it points.
            QVERIFY(QDir(scratch(u"elsewhere"_qs)).isEmpty());
            return;
        }
        QCOMPARE(started.count(), 1);
        QCOMPARE(started.first().first().value<QProcess *>()->program(), dirs[used] + u"/v2ray-core"_qs);
        QCOMPARE(_launcher->corePath(), dirs[used] + u"/v2ray-core"_qs);
        struct stat st;
        // lstat again, so that a symlink to a good directory could not pass the checks on type,
        // mode and owner.
        QCOMPARE(::lstat(QFile::encodeName(dirs[used]).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
        QCOMPARE(st.st_uid, ::geteuid());
        // A first choice that worked leaves no such line in the log; when a candidate was passed
        // over, the line has to give the reason.
        if (detail.isEmpty())
            QCOMPARE(_log->indexOf(u"V2Ray core directory: "_qs), -1);
        else
            QVERIFY(_log->contains(u"V2Ray core directory: passed over "_qs + detail));
        if (first == u"symlink")
            QVERIFY(QDir(scratch(u"elsewhere"_qs)).isEmpty());
    }

    // One core at a time: the core binds with SO_REUSEPORT, so two would share the port. The
    // copy is renamed over the running one (writing into it fails with "Text file busy").
    void aNewLaunchStopsTheCoreBeforeIt()
    {
        useFakeCore();
        QPointer<QProcess> first = launch(fakeConfig({{QStringLiteral("hang"), true}, {QStringLiteral("listen"), _port}}));
        QVERIFY(first);
        // Made after the first launch and before the second, so it would catch an exit reported
        // for the first core while that one is being replaced.
        QSignalSpy exited(_launcher.get(), &CoreLauncher::exited);
        QProcess *second = launch(fakeConfig({{QStringLiteral("hang"), true}, {QStringLiteral("listen"), _port}}));
        QVERIFY(second);
        // Both outcomes are fine: the launcher has deleted the process object, which empties the
        // QPointer, or the object remains and its program has ended.
        QVERIFY(!first || first->state() == QProcess::NotRunning);
        QCOMPARE(second->state(), QProcess::Running);
        QCOMPARE(exited.count(), 0); // a core stopped on purpose is no news
        QCOMPARE(_launcher->current(), second);
    }

    // Another program's port is never taken from it, even one named like our core: ours is
    // known by its full path only.
    void refusesAPortHeldByAnotherProgram_data()
    {
        QTest::addColumn<bool>("namedLikeOurs");
        QTest::newRow("an ordinary program") << false;
        QTest::newRow("a program named like our core, elsewhere") << true;
    }
    void refusesAPortHeldByAnotherProgram()
    {
        QFETCH(bool, namedLikeOurs);
        useFakeCore();
        QTcpServer taken; // without SO_REUSEPORT, like any ordinary program
        // In the plain row this test program itself holds the port, so the failure has to name it
        // and its pid.
        qint64 holder = QCoreApplication::applicationPid();
        QString name = u"tst_core_launcher"_qs;
        if (namedLikeOurs) {
            // Same file name and behaviour as our core, but run from another directory. Only the
            // full path tells the two apart.
            holder = startEarlierCore({{u"hang"_qs, true}, {u"listen"_qs, _port}}, scratch(u"elsewhere"_qs));
            QVERIFY(holder);
            name = u"v2ray-core"_qs;
        } else {
            QVERIFY(taken.listen(QHostAddress::LocalHost, _port));
        }
        // Set only after the pid was checked: a failed start gives 0, and kill() with pid 0 would
        // signal the test's own process group.
        auto stopHolder = qScopeGuard([&] {
            if (namedLikeOurs)
                ::kill(pid_t(holder), SIGKILL);
        });
        // The detached core needs a moment to bind. Launching earlier could find the port still
        // free and miss the case under test.
        QTRY_VERIFY_WITH_TIMEOUT(PortOwner::hasListener(_port), kBound);
        QSignalSpy started(_launcher.get(), &CoreLauncher::started);
        QSignalSpy failed(_launcher.get(), &CoreLauncher::launchFailed);
        _launcher->executeV2RayCore(fakeConfig({{QStringLiteral("hang"), true}}), _port);
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, kBound);
        QCOMPARE(started.count(), 0);
        QCOMPARE(::facts(failed.first().at(0).value<Failure>()), QStringLiteral("PortTaken port %1 held by %2 (%3)").arg(_port).arg(name).arg(holder));
        QCOMPARE(_log->indexOf(u"Stopping a V2Ray core left by an earlier run"_qs), -1);
        // Signal 0 delivers nothing and only asks whether the process exists.
        QCOMPARE(::kill(pid_t(holder), 0), 0); // still there
    }

    // A core of ours that an earlier run left behind (not our child) makes way, SIGKILL
    // following when it does not heed SIGTERM; it is ours only by its executable, our copy.
    void stopsACoreAnEarlierRunLeft_data()
    {
        QTest::addColumn<bool>("ignoresTerm");
        QTest::newRow("heeds SIGTERM") << false;
        QTest::newRow("ignores SIGTERM") << true;
    }
    void stopsACoreAnEarlierRunLeft()
    {
        QFETCH(bool, ignoresTerm);
        useFakeCore();
        const qint64 earlier = startEarlierCore({{u"hang"_qs, true}, {u"listen"_qs, _port}, {u"ignoreTerm"_qs, ignoresTerm}});
        QVERIFY(earlier);
        // Covers a test that fails halfway. The core is not a child of the test, so no QProcess
        // would end it, and asking isOurCore first keeps the signal from a process that has since
        // been given the same pid.
        auto leftOver = qScopeGuard([&] {
            if (_launcher->isOurCore(earlier))
                ::kill(pid_t(earlier), SIGKILL);
        });
        QTRY_VERIFY_WITH_TIMEOUT(PortOwner::hasListener(_port), kBound);
        QVERIFY(_launcher->isOurCore(earlier));

        // The new core gets the same port, and launch() allows kBound for everything: SIGTERM, the
        // wait, SIGKILL where it is needed, and the start.
        QVERIFY(launch(fakeConfig({{QStringLiteral("hang"), true}, {QStringLiteral("listen"), _port}})));
        QVERIFY(_log->contains(QStringLiteral("Stopping a V2Ray core left by an earlier run (PID %1)").arg(earlier)));
        QVERIFY(!_launcher->isOurCore(earlier)); // and the port was free for the new one
    }

    // The pid of an earlier run's core may since belong to anything: only our core is signalled,
    // SIGKILL following when it does not heed SIGTERM.
    void stopsAnEarlierCoreOnlyWhenItIsOurs_data()
    {
        QTest::addColumn<QString>("process");
        QTest::addColumn<bool>("gone");
        QTest::newRow("our core") << u"ours"_qs << true;
        QTest::newRow("our core ignoring SIGTERM") << u"ours, ignores SIGTERM"_qs << true;
        QTest::newRow("another program") << u"sleep"_qs << false;
        QTest::newRow("no process") << u"ended"_qs << false;
        // A core run in the transparent mode's group hides its executable: the start time and
        // command line recorded at its launch name it.
        QTest::newRow("the marked launch") << u"marked"_qs << true;
        QTest::newRow("its pid, another start") << u"marked, another start"_qs << false;
        QTest::newRow("its pid, another command") << u"marked, another command"_qs << false;
    }
    void stopsAnEarlierCoreOnlyWhenItIsOurs()
    {
        QFETCH(QString, process);
        QFETCH(bool, gone);
        useFakeCore();
        QProcess other;
        qint64 pid = 0;
        // Stays unset for the rows without a recorded launch; there the executable alone has to
        // decide whether the pid is ours.
        EarlierCore::Mark mark;
        // A core left running by a failure here would hold the test's output open.
        auto leftOver = qScopeGuard([&] {
            if (process.startsWith(u"ours") && _launcher->isOurCore(pid))
                ::kill(pid_t(pid), SIGKILL);
        });
        if (process.startsWith(u"ours")) {
            pid = startEarlierCore({{u"hang"_qs, true}, {u"listen"_qs, _port},
                                    {u"ignoreTerm"_qs, process.endsWith(u"SIGTERM")}});
            QVERIFY(pid);
            QTRY_VERIFY_WITH_TIMEOUT(PortOwner::hasListener(_port), kBound); // set up, signals as it wants them
            QVERIFY(_launcher->isOurCore(pid));
        } else if (process.startsWith(u"marked")) {
            // Starts a process as a child of this test and returns the mark that belongs to it.
            // The two rows below then falsify one part each, while the process and its pid stay
            // real.
            mark = startMarkedProcess(other);
            QVERIFY(mark.isValid());
            pid = other.processId();
            // One tick off stands for a pid that was given to a later process: everything matches
            // but the moment of the start.
            if (process.endsWith(u"start"))
                ++mark.startTicks;
            if (process.endsWith(u"command"))
                mark.command = QStringList{u"v2ray-core"_qs, u"run"_qs};
        } else {
            // "true" ignores the argument and ends at once, "sleep" stays for 30 seconds. Waiting
            // for the ended one also reaps it, so its pid no longer names a process.
            other.start(process == u"sleep" ? u"sleep"_qs : u"true"_qs, {u"30"_qs});
            QVERIFY(other.waitForStarted(kBound));
            pid = other.processId();
            if (process == u"ended")
                QVERIFY(other.waitForFinished(kBound));
        }

        // Empty until the callback has run. A plain bool could not tell "not answered yet" from
        // the answer false.
        std::optional<bool> result;
        _launcher->stopEarlierCore(pid, mark, [&](bool g) { result = g; });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), kBound);
        QCOMPARE(*result, gone);
        if (gone)
            QVERIFY(!_launcher->isOurCore(pid, mark));
        // In these rows the process must have been left alone. It is then killed and awaited here,
        // since destroying a QProcess whose program still runs logs a warning.
        if (process == u"sleep" || (process.startsWith(u"marked") && !gone)) {
            QCOMPARE(other.state(), QProcess::Running); // never another program
            other.kill();
            QVERIFY(other.waitForFinished(kBound));
        }
    }

    void endsItsCoresWhenItGoes()
    {
        useFakeCore();
        QPointer<QProcess> process = launch(fakeConfig({{QStringLiteral("hang"), true}}));
        QVERIFY(process);
        // Noted before the launcher goes, because the QProcess that knows the pid is deleted along
        // with it.
        const pid_t pid = pid_t(process->processId());
        _launcher.reset();
        QVERIFY(!process);
        // A child that has ended but was not waited for still answers signal 0, so -1 shows that
        // it was also reaped.
        QCOMPARE(::kill(pid, 0), -1); // gone and reaped
    }

    void realCoreCarriesTrafficToLoopback()
    {
        HttpServer http;
        QVERIFY(http.isListening());
        const quint16 socksPort = _port;
        QSignalSpy exited(_launcher.get(), &CoreLauncher::exited);
        QProcess *core = launch(realConfig(socksPort, http.serverPort()));
        QVERIFY(core);
        // A started process is not yet a listening one. The banner is the sign that the port can
        // be used.
        QTRY_COMPARE_WITH_TIMEOUT(coreReadyCount(), 1, kBound);

        QVERIFY(fetchThroughCore(socksPort, "127.0.0.1", http.serverPort()).endsWith("through the core"));
        // Routed by our geosite.dat: a listed Chinese domain reaches the test's server ...
        QVERIFY(fetchThroughCore(socksPort, "www.baidu.com", 80).endsWith("through the core"));
        QCOMPARE(http.requests, 2);
        // ... and a name that is not listed does not.
        QVERIFY(!fetchThroughCore(socksPort, "example.org", 80).contains("through the core"));
        // Still 2: the request for the unlisted name never got to the server, so the missing
        // answer is not just a lost reply.
        QCOMPARE(http.requests, 2);

        // The core is stopped from outside the launcher, so its exit is reported. It handles
        // SIGTERM itself and ends with 0 and not -15.
        core->terminate();
        QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, kBound);
        QCOMPARE(_log->lines.last(), QStringLiteral("Exit code: 0"));
    }

    // The real core sets SO_REUSEPORT: a second one would bind the same port without a word.
    void realCoreOneAtATimeOnItsPort()
    {
        HttpServer http;
        QPointer<QProcess> first = launch(realConfig(_port, http.serverPort()));
        QVERIFY(first);
        QTRY_COMPARE_WITH_TIMEOUT(coreReadyCount(), 1, kBound);

        QProcess *second = launch(realConfig(_port, http.serverPort()));
        QVERIFY(second);
        QVERIFY(!first || first->state() == QProcess::NotRunning);
        // The second banner has to be awaited before fetching; the log still holds the first one.
        QTRY_COMPARE_WITH_TIMEOUT(coreReadyCount(), 2, kBound);
        QVERIFY(fetchThroughCore(_port, "127.0.0.1", http.serverPort()).endsWith("through the core"));
        // The first one stopped: by its own handling of SIGTERM (0), or by the signal itself when
        // it came before the core had set up its handler (-15). Either is a stop.
        const int stopped = int(_log->lines.count(QStringLiteral("Exit code: 0")) + _log->lines.count(QStringLiteral("Exit code: -15")));
        QCOMPARE(stopped, 1);
    }

    // The connection's hold on the SOCKS port: no other user can bind it, on 127.0.0.1 or on
    // every address; the core (this user, SO_REUSEPORT) binds and takes the connections beside
    // it; let go, the port is anyone's again.
    void portHold()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to bind as another user");
        // Tries the bind as uid 65534 and returns the script's one word, or "hung" when it does
        // not finish. The script sets SO_REUSEPORT as well, so a refusal comes from the different
        // user and not from a missing option.
        const auto strangerBinds = [this](const char *address) {
            QProcess stranger;
            stranger.start(u"setpriv"_qs, {u"--reuid=65534"_qs, u"--regid=65534"_qs, u"--clear-groups"_qs, u"/usr/bin/python3"_qs,
                                           u"-c"_qs, uR"(import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
try:
    s.bind((sys.argv[1], int(sys.argv[2])))
    print("bound")
except OSError:
    print("refused"))"_qs, QString::fromLatin1(address), QString::number(_port)});
            return stranger.waitForFinished(kBound) ? stranger.readAll().trimmed() : QByteArray("hung");
        };
        {
            // The hold lasts as long as this block. Its end releases the port, which the last
            // check after the block depends on.
            PortOwner::Hold hold;
            QVERIFY(hold.hold(_port));
            QCOMPARE(strangerBinds("127.0.0.1"), QByteArray("refused"));
            QCOMPARE(strangerBinds("0.0.0.0"), QByteArray("refused"));
            QVERIFY(!PortOwner::hasListener(_port)); // held, not listening: free for our core
            useFakeCore();
            QVERIFY(launch(fakeConfig({{u"hang"_qs, true}, {u"listen"_qs, _port}})));
            QTRY_VERIFY_WITH_TIMEOUT(PortOwner::hasListener(_port), kBound);
            QTcpSocket client;
            client.connectToHost(QHostAddress::LocalHost, _port);
            // Two sockets of this user are bound to the port now, but only the core's listens, so
            // connections go to the core.
            QVERIFY(client.waitForConnected(kBound));
            _launcher->stopNow();
            QCOMPARE(strangerBinds("127.0.0.1"), QByteArray("refused")); // the core away: still held
        }
        QCOMPARE(strangerBinds("127.0.0.1"), QByteArray("bound"));
    }

    // The start time in /proc/<pid>/stat, after a name that may hold spaces and parentheses.
    void startTicks_data()
    {
        QTest::addColumn<QByteArray>("stat");
        QTest::addColumn<quint64>("ticks"); // 0: none
        // The text after the name begins with field 3, the state. The numbers 1 to 18 fill fields
        // 4 to 21, which puts 987654 in field 22, the start time in clock ticks since boot.
        const QByteArray rest = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 987654 19 20";
        QTest::newRow("plain") << QByteArray("42 (v2ray-core)") + rest << quint64(987654);
        // The name itself contains ") (", so the fields have to be counted from the last closing
        // parenthesis. Counting from the first would shift them all.
        QTest::newRow("a name with ') ('") << QByteArray("42 (a) (b c)") + rest << quint64(987654);
        QTest::newRow("cut short") << QByteArray("42 (v2ray-core) S 1 2 3") << quint64(0);
        QTest::newRow("no name") << QByteArray("42 v2ray-core S") << quint64(0);
        // The right field is there but holds "9x". A number with anything behind it counts as
        // none, not as 9.
        QTest::newRow("not a number") << QByteArray("42 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 9x 19") << quint64(0);
    }
    void startTicks()
    {
        QFETCH(QByteArray, stat);
        QFETCH(quint64, ticks);
        // No result becomes 0 here, which lets the table state the unreadable rows with a plain
        // number.
        QCOMPARE(EarlierCore::startTicks(stat).value_or(0), ticks);
        // And this very process, by its own mark.
        const auto mark = EarlierCore::markOf(QCoreApplication::applicationPid());
        QVERIFY(mark && mark->isValid());
        QCOMPARE(mark->command, QCoreApplication::arguments());
    }

    // The kernel's socket tables as /proc writes them: port, state and owner of each line;
    // lines that do not parse are left out.
    void socketTable()
    {
        const QByteArray text =
            "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
            "   0: 0100007F:2A38 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4242 1 0 100 0 0 10 0\n"
            "   1: 00000000000000000000000001000000:2A65 00000000000000000000000000000000:0000 07 00000000:00000000 00:00000000 00000000 65534 0 77 2 0 0\n"
            "   2: 0100007F:ZZZZ 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1\n"
            "   3: 0100007F:2A38 00000000:0000 0A 00000000:00000000 00:00000000 00000000  x        0 1\n"
            "   4: 0100007F 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1\n"
            "   5: 0100007F:2A38 00000000:0000 0A\n";
        QStringList got;
        // The address is kept as the kernel writes it, undecoded. The state is printed as two
        // hexadecimal digits, so 10 appears as "0a".
        for (const PortOwner::Socket &s : PortOwner::parseTable(text))
            got << QStringLiteral("%1:%2 %3 %4 %5").arg(QString::fromLatin1(s.address)).arg(s.port).arg(s.state, 2, 16, QLatin1Char('0'))
                       .arg(s.uid).arg(QString::fromLatin1(s.inode));
        QCOMPARE(got, (QStringList{u"0100007F:10808 0a 1000 4242"_qs, u"00000000000000000000000001000000:10853 07 65534 77"_qs}));
        QVERIFY(PortOwner::parseTable({}).isEmpty());
    }

    // Another user's socket where loopback traffic to the port lands is a stranger's (by the
    // uid the kernel writes); ours, or one on another loopback address, is not.
    void strangerOnAPort_data()
    {
        QTest::addColumn<bool>("udp");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("asAnotherUser");
        QTest::addColumn<bool>("stranger");
        QTest::newRow("TCP on 127.0.0.1") << false << u"127.0.0.1"_qs << true << true;
        QTest::newRow("TCP on the wildcard") << false << u"0.0.0.0"_qs << true << true;
        QTest::newRow("TCP on ::1") << false << u"::1"_qs << true << true;
        QTest::newRow("UDP on 127.0.0.1") << true << u"127.0.0.1"_qs << true << true;
        QTest::newRow("UDP on the IPv6 wildcard") << true << u"::"_qs << true << true;
        QTest::newRow("TCP on 127.0.0.2") << false << u"127.0.0.2"_qs << true << false;
        QTest::newRow("our own TCP") << false << u"127.0.0.1"_qs << false << false;
        QTest::newRow("our own UDP") << true << u"127.0.0.1"_qs << false << false;
    }
    void strangerOnAPort()
    {
        QFETCH(bool, udp);
        QFETCH(QString, address);
        QFETCH(bool, asAnotherUser);
        QFETCH(bool, stranger);
        if (asAnotherUser && ::geteuid() != 0)
            QSKIP("needs root to bind as another user");
        QProcess holder;
        // Declared after the process, so it runs first: the holder is killed and awaited before
        // its QProcess is destroyed.
        auto end = qScopeGuard([&] { holder.kill(); holder.waitForFinished(); });
        QVERIFY(holdPort(holder, address, _port, udp, asAnotherUser));
        // Reduces the socket that was found to its owner's uid, so that "nobody" and "the wrong
        // user" can both be compared as one optional value.
        const auto uidOn = [this](bool udp) {
            const auto found = PortOwner::strangerOn(QList<quint16>{_port}, udp);
            return found ? std::optional<uint>(found->uid) : std::nullopt;
        };
        QCOMPARE(uidOn(udp), stranger ? std::optional<uint>(65534) : std::nullopt);
        // TCP and UDP number their ports separately, so a holder of one must not be reported for
        // the other.
        QCOMPARE(uidOn(!udp), std::nullopt); // the other protocol's table
    }
};

// Written out by hand because the namespace has to be set up before the application object exists,
// and its outcome has to reach the test object. Making the mounts private is part of the
// condition: without it, a mount in the new namespace could still spread to the system's own. If
// any step fails the flag is false and the noexec row is skipped.
int main(int argc, char **argv)
{
    // As root, a mount namespace of our own (taken while there is one thread only): what a test
    // mounts there nobody else sees, and it goes with the test.
    const bool ownMounts = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0
                           && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    QCoreApplication app(argc, argv);
    CoreLauncherTest test;
    test.ownMounts = ownMounts;
    // Returns the number of failed tests, so the exit status is 0 when none failed.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_core_launcher.moc"
