/*
 * Switches the desktop's SOCKS proxy on and off through DesktopProxy and reads the outcome back
 * independently, from the gsettings command and from KDE's kioslaverc. initTestCase() moves the
 * environment into a temporary directory and starts a private D-Bus daemon, and init() restores
 * that environment before each test. DesktopProxy reports its results by signal, so the tests wait
 * for enableFinished or cleanFinished before reading anything back.
 */
#include "linux/desktop_proxy.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Real gsettings and kwriteconfig5, in a scratch HOME with a D-Bus session of the test's own:
// the machine's own proxy settings are never touched.
class DesktopProxyTest : public QObject
{
    Q_OBJECT

private:
    // Declared before _bus and therefore destroyed after it, so the directory outlives the
    // daemon's process object.
    QTemporaryDir _home;
    QProcess _bus;
    // Kept because a test may overwrite the environment variable; init() puts this address back.
    QByteArray _busAddress;

    QString home(const QString &name) const { return _home.filePath(name); }

    // Starts a new process for each read, which inherits the variables set with qputenv(). The
    // output is GVariant text, so strings keep their quotes, as in 'manual', while a port is bare,
    // as in 10808. A timeout gives a text that matches no expected value.
    static QString gsettingsGet(const QString &schema, const QString &key)
    {
        QProcess get;
        get.start(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key});
        if (!get.waitForFinished(10000))
            return QStringLiteral("<no answer>");
        return QString::fromUtf8(get.readAllStandardOutput()).trimmed();
    }

    QString kdeProxy(const QString &key) const
    {
        // A missing file or key yields an empty string, which is what the GNOME row expects.
        QSettings rc(home(QStringLiteral("config/kioslaverc")), QSettings::IniFormat);
        return rc.value(QStringLiteral("Proxy Settings/") + key).toString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_home.isValid());
        // Before anything runs gsettings: from here on every setting lands in the scratch HOME.
        qputenv("HOME", QFile::encodeName(_home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home(QStringLiteral("config"))));
        QVERIFY(QDir().mkpath(home(QStringLiteral("run"))));
        // The XDG base directory rules require a runtime directory that only its owner can access.
        QVERIFY(QFile::setPermissions(home(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home(QStringLiteral("run"))));
        // Until the private daemon is up, a program looking for the session bus gets a dead
        // address rather than the user's own bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vorlune-test-bus");
        // An inherited value could select another backend, such as the in-memory one, whose writes
        // a later gsettings process would not see.
        qunsetenv("GSETTINGS_BACKEND");
        qunsetenv("DISPLAY");

        _bus.setStandardErrorFile(QProcess::nullDevice());
        // With --nofork the daemon stays the direct child of _bus, so cleanupTestCase() can
        // terminate it. The address arrives on standard output.
        _bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                   QStringLiteral("--print-address")});
        // Waits for a complete line, so the address cannot be read half written.
        QTRY_VERIFY_WITH_TIMEOUT(_bus.canReadLine(), 10000);
        _busAddress = _bus.readLine().trimmed();
        QVERIFY(_busAddress.startsWith("unix:"));
    }

    void cleanupTestCase()
    {
        _bus.terminate();
        _bus.waitForFinished(10000);
    }

    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        // Environment changes last for the whole process, so whatever the previous test set is
        // undone here.
        qputenv("DBUS_SESSION_BUS_ADDRESS", _busAddress);
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home(QStringLiteral("config"))));
        qunsetenv("XDG_CURRENT_DESKTOP");
        // Otherwise the file written in a KDE run could show up in a later test that expects no
        // KDE settings.
        QFile::remove(home(QStringLiteral("config/kioslaverc")));
    }

    void enableThenClean_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::newRow("GNOME") << QStringLiteral("GNOME");
        QTest::newRow("KDE") << QStringLiteral("KDE");
    }
    void enableThenClean()
    {
        QFETCH(QString, desktop);
        qputenv("XDG_CURRENT_DESKTOP", desktop.toUtf8());
        const bool kde = desktop == QLatin1String("KDE");
        LogCapture log;
        DesktopProxy proxy;

        // The spy exists before the call, so even an immediate signal would be recorded.
        QSignalSpy enabled(&proxy, &SystemProxy::enableFinished);
        proxy.enableSocks(QStringLiteral("127.0.0.1"), 10808);
        QVERIFY(enabled.wait(20000));
        // The reason is compared before the success flag, so a failed run prints why.
        QCOMPARE(enabled.first().at(1).toString(), QString());
        QCOMPARE(enabled.first().at(0).toBool(), true);
        QCOMPARE(log.lines, QStringList{QStringLiteral("Sock代理已成功开启")});
        QCOMPARE(gsettingsGet(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")), QStringLiteral("'manual'"));
        QCOMPARE(gsettingsGet(QStringLiteral("org.gnome.system.proxy.socks"), QStringLiteral("host")),
                 QStringLiteral("'127.0.0.1'"));
        QCOMPARE(gsettingsGet(QStringLiteral("org.gnome.system.proxy.socks"), QStringLiteral("port")), QStringLiteral("10808"));
        // The KDE row expects both stores to be written; the GNOME row expects gsettings alone to
        // change.
        QCOMPARE(kdeProxy(QStringLiteral("ProxyType")), kde ? QStringLiteral("1") : QString());
        QCOMPARE(kdeProxy(QStringLiteral("socksProxy")), kde ? QStringLiteral("socks://127.0.0.1 10808") : QString());

        QSignalSpy cleaned(&proxy, &SystemProxy::cleanFinished);
        proxy.clean();
        QVERIFY(cleaned.wait(20000));
        QCOMPARE(gsettingsGet(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")), QStringLiteral("'none'"));
        QCOMPARE(kdeProxy(QStringLiteral("ProxyType")), kde ? QStringLiteral("0") : QString());
    }

    // gsettings says nothing through its exit code; only the read-back shows the write failed.
    void reportsAFailedWrite()
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vorlune-test-bus");
        // A separate configuration directory keeps values stored by the other tests out of the
        // read-back.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home(QStringLiteral("config-without-bus"))));
        LogCapture log;
        DesktopProxy proxy;
        QSignalSpy enabled(&proxy, &SystemProxy::enableFinished);
        proxy.enableSocks(QStringLiteral("127.0.0.1"), 10808);
        QVERIFY(enabled.wait(20000));
        QCOMPARE(enabled.first().at(0).toBool(), false);
        const QString reason = enabled.first().at(1).toString();
        // Compares only the beginning, since more text may follow; the log line below must carry
        // the whole reason.
        QVERIFY2(reason.startsWith(QStringLiteral("gsettings get org.gnome.system.proxy mode gives 'none' instead of 'manual'")),
                 qPrintable(reason));
        QCOMPARE(log.lines, QStringList{QStringLiteral("开启Sock代理失败：") + reason});
    }
};

QTEST_GUILESS_MAIN(DesktopProxyTest)
#include "tst_desktop_proxy.moc"
