/*
 * Runs NetworkSetupProxy with a fake networksetup found through PATH and checks which commands it
 * issued, in which order, and how it reported the outcome. The fake and the test share only
 * environment variables and a log file: init() names the log and puts the fixtures first on PATH,
 * a test may ask for failure, and commands() reads back what was run. Child processes inherit this
 * environment, so it must be set before the proxy starts one.
 */
#include "platform/macos/networksetup_proxy.h"
#include "test_env.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// macOS's proxy control, run against a fake networksetup first on PATH.
class NetworkSetupProxyTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _scratch;
    // PATH as it was before any test; init() and cleanup() both build on it, so the fixture prefix
    // never piles up.
    QByteArray _path;

    QString commandLog() const { return _scratch.filePath(QStringLiteral("networksetup.log")); }
    QStringList commands() const
    {
        QFile file(commandLog());
        // No log file means that no command has run, which is an empty list and not an error.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase() { _path = qgetenv("PATH"); }

    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        // The log would otherwise still hold the commands of the previous row, and the exact
        // comparisons would fail.
        QFile::remove(commandLog());
        qputenv("FAKE_NETWORKSETUP_LOG", QFile::encodeName(commandLog()));
        qputenv("PATH", FIXTURES_DIR ":" + _path);
        // Undoes the "refused" row of enable(), which leaves the variable set.
        qunsetenv("FAKE_NETWORKSETUP_FAIL");
    }

    void cleanup() { qputenv("PATH", _path); }

    void enable_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("accepted") << false << QStringLiteral("Sock代理已成功开启");
        // The command's own words follow the prefix as they are.
        QTest::newRow("refused") << true << QStringLiteral("开启Sock代理失败：** Error: The parameters were not valid.\n");
    }
    void enable()
    {
        QFETCH(bool, fails);
        QFETCH(QString, logLine);
        if (fails)
            qputenv("FAKE_NETWORKSETUP_FAIL", "1");
        LogCapture log;
        NetworkSetupProxy proxy;
        QSignalSpy finished(&proxy, &SystemProxy::enableFinished);
        proxy.enableSocks(QStringLiteral("127.0.0.1"), 10808);
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.first().at(0).toBool(), !fails);
        QCOMPARE(commands(), QStringList{QStringLiteral("-setsocksfirewallproxy|Wi-Fi|127.0.0.1|10808")});
        // Compares the whole list, so one attempt must log exactly one line, whether it worked or
        // not.
        QCOMPARE(log.lines, QStringList{logLine});
    }

    void enableWithoutNetworkSetup()
    {
        QTemporaryDir empty;
        // An empty directory as the whole PATH means the program cannot be started at all. The
        // finished signal must still come, with false, or a caller would wait forever.
        qputenv("PATH", QFile::encodeName(empty.path()));
        LogCapture log;
        NetworkSetupProxy proxy;
        QSignalSpy finished(&proxy, &SystemProxy::enableFinished);
        proxy.enableSocks(QStringLiteral("127.0.0.1"), 10808);
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.first().at(0).toBool(), false);
        QCOMPARE(log.lines.size(), 1);
        QVERIFY2(log.lines.first().startsWith(QStringLiteral("开启Sock代理失败：")), qPrintable(log.lines.first()));
    }

    // Enabled services one after another (the disabled one, marked "*", left alone), and for
    // each the four kinds of proxy switched off together.
    void cleanSwitchesEveryProxyOffOnEveryEnabledService()
    {
        NetworkSetupProxy proxy;
        QSignalSpy finished(&proxy, &SystemProxy::cleanFinished);
        proxy.clean();
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.count(), 1);

        const QStringList lines = commands();
        QCOMPARE(lines.value(0), QStringLiteral("-listallnetworkservices"));
        const QStringList services{QStringLiteral("USB 10/100/1000 LAN"), QStringLiteral("Wi-Fi"),
                                   QStringLiteral("Thunderbolt Bridge")};
        // One listing plus four commands for each of three services makes 13 lines; any command
        // for the disabled service would raise the count.
        QCOMPARE(lines.size(), 1 + 4 * services.size());
        for (qsizetype i = 0; i < services.size(); ++i) {
            // Service i owns the lines from 1 + 4 * i, so 1 to 4, 5 to 8 and 9 to 12. A service
            // started before the previous one had finished could mix the blocks.
            QStringList batch = lines.mid(1 + 4 * i, 4);
            // The four commands of one service run together and may log in any order, so only the
            // content of the block is compared.
            batch.sort();
            const QString tail = QLatin1Char('|') + services[i] + QStringLiteral("|off");
            QCOMPARE(batch, (QStringList{QStringLiteral("-setautoproxystate") + tail,
                                         QStringLiteral("-setsecurewebproxystate") + tail,
                                         QStringLiteral("-setsocksfirewallproxystate") + tail,
                                         QStringLiteral("-setwebproxystate") + tail}));
        }
    }
};

QTEST_GUILESS_MAIN(NetworkSetupProxyTest)
#include "tst_networksetup_proxy.moc"
