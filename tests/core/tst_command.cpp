#include "base/command.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <memory>
#include <optional>

// A hung system command (gsettings without its service, networksetup) must not hold up
// whatever waits for it, the client's exit above all.
class CommandTest : public QObject
{
    Q_OBJECT

    // The pid the command wrote, once it has, and whether that process has ended and been reaped.
    static bool ended(const QString &pidFile)
    {
        QFile file(pidFile);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const int pid = file.readAll().trimmed().toInt();
        return pid > 0 && ::kill(pid, 0) == -1 && errno == ESRCH;
    }

private slots:
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    void killsACommandThatOutlivesItsBound_data()
    {
        QTest::addColumn<bool>("contextGone");
        QTest::newRow("answered") << false;
        QTest::newRow("nobody waiting") << true;
    }
    void killsACommandThatOutlivesItsBound()
    {
        QFETCH(bool, contextGone);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString pidFile = dir.filePath(QStringLiteral("pid"));
        auto context = std::make_unique<QObject>();
        int calls = 0;
        std::optional<CommandResult> result;
        // exec keeps the pid, so the file names the sleep itself.
        runCommand(context.get(), QStringLiteral("sh"),
                   {QStringLiteral("-c"), QStringLiteral("echo $$ > \"$1\"; exec sleep 30"), QStringLiteral("sh"), pidFile},
                   [&](const CommandResult &r) {
                       ++calls;
                       result = r;
                   },
                   1000);
        if (contextGone)
            context.reset();

        QTRY_VERIFY_WITH_TIMEOUT(ended(pidFile), 20000);
        if (contextGone) {
            QCOMPARE(calls, 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 20000);
        QVERIFY(result->started);
        QVERIFY(result->timedOut);
        QVERIFY(!result->ok());
        QCOMPARE(result->failure, QStringLiteral("timed out after 1000 ms"));
    }

    // Commands start on a thread of their own; what they left comes back on the caller's thread,
    // whose code is not written for any other, and in the order the commands were asked for.
    void answersOnTheCallersThread_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("started");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::newRow("exit code and output") << QStringLiteral("sh") << true << 3 << QStringLiteral("said\n");
        QTest::newRow("cannot start") << QStringLiteral("/nonexistent/program") << false << -1 << QString();
    }
    void answersOnTheCallersThread()
    {
        QFETCH(QString, program);
        QFETCH(bool, started);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QObject context;
        QList<int> order;
        std::optional<CommandResult> result;
        for (int i = 0; i < 3; ++i) {
            runCommand(&context, program, {QStringLiteral("-c"), QStringLiteral("echo said; exit 3")},
                       [&, i](const CommandResult &r) {
                           QCOMPARE(QThread::currentThread(), context.thread());
                           order.append(i);
                           result = r;
                       });
        }
        QVERIFY(order.isEmpty()); // never before runCommand returns
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 3, 10000);
        if (!started) // ended at once, in the order asked for
            QCOMPARE(order, (QList<int>{0, 1, 2}));
        QCOMPARE(result->started, started);
        QCOMPARE(result->exitCode, exitCode);
        QCOMPARE(result->out, out);
        QCOMPARE(result->failure.isEmpty(), started);
    }
};

QTEST_GUILESS_MAIN(CommandTest)
#include "tst_command.moc"
