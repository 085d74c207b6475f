/*
 * Takes DesktopProxy through connect and disconnect cycles and checks the outcome from outside, by
 * asking gsettings, the kioslaverc file and GIO. initTestCase builds the scratch HOME and starts
 * the session bus once; init then puts environment, KDE file and GNOME settings back before each
 * test, because the tests change all three. A typical test sets up a user's setting, names the
 * desktop in XDG_CURRENT_DESKTOP, calls enableSocks and then clean, and waits for the finished
 * signal of each. Shell scripts placed first on PATH take the place of the real tools where calls
 * have to be recorded, redirected or lost.
 */
#include "platform/linux/desktop_proxy.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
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
    // Declared before _bus, so it is destroyed after it: the directory is deleted only once the
    // bus process object is gone.
    QTemporaryDir _home;
    QProcess _bus;
    // The address the daemon printed. init exports it again before each test, since
    // reportsAFailedWrite points the variable elsewhere.
    QByteArray _busAddress;
    // PATH as it was before any script directory went in front. Tests prepend to this copy and not
    // to the current PATH, so the directories never pile up.
    QByteArray _path;

    // Only builds the path. A directory has to be made with mkpath before a file can be opened in
    // it.
    QString home(const QString &name) const { return _home.filePath(name); }

    // The answer stays in the text form gsettings prints: a string keeps its quotes ('none', or ''
    // when empty) and a number is bare (3128). Each call is a new process, so it reads what is
    // stored and not what this process remembers. The exit code is not looked at; a refused key
    // shows up as empty output.
    static QString gsettingsGet(const QString &schema, const QString &key)
    {
        QProcess get;
        get.start(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key});
        // Also reached when gsettings cannot be started. The marker matches no value the tests
        // expect, so the comparison that follows fails and shows it.
        if (!get.waitForFinished(10000))
            return QStringLiteral("<no answer>");
        return QString::fromUtf8(get.readAllStandardOutput()).trimmed();
    }

    // The value goes in as one argument with no shell between, so strings need their own quotes:
    // "'auto'", but "3128". A failed check here returns from this function only, which is why
    // callers look at QTest::currentTestFailed() before they go on.
    static void gsettingsSet(const QString &schema, const QString &key, const QString &value)
    {
        QProcess set;
        set.start(QStringLiteral("gsettings"), {QStringLiteral("set"), schema, key, value});
        QVERIFY(set.waitForFinished(10000));
        QCOMPARE(set.exitCode(), 0);
    }

    // A missing file, a missing key and a blank value all give an empty string, so this cannot
    // tell an unset proxy from a blanked one.
    QString kdeProxy(const QString &key) const
    {
        QSettings rc(home(QStringLiteral("config/kioslaverc")), QSettings::IniFormat);
        return rc.value(QStringLiteral("Proxy Settings/") + key).toString();
    }

    // Written as KDE writes it: QSettings would escape the group's name.
    void writeKioslaverc(const QByteArray &settings) const
    {
        // Opening for writing empties the file, so the settings passed in are all it holds
        // afterwards. QFile makes no directories: config has to exist by now. The file is closed,
        // and so flushed, on return, before another process reads it.
        QFile rc(home(QStringLiteral("config/kioslaverc")));
        QVERIFY(rc.open(QIODevice::WriteOnly));
        rc.write("[Proxy Settings]\n" + settings);
    }

    // A user's own http and https proxies, and what enableSocks is to remember of them.
    void setUsersProxies(bool kde) const
    {
        // The mode is not set here and stays as init reset it, 'none'. The hosts are filled in but
        // not in use, which makes it visible whether a clean restores both the hosts and the mode.
        gsettingsSet(QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host"), QStringLiteral("'proxy.example'"));
        gsettingsSet(QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("port"), QStringLiteral("3128"));
        gsettingsSet(QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("host"), QStringLiteral("'secure.example'"));
        gsettingsSet(QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("port"), QStringLiteral("3129"));
        // KDE keeps host and port in one value with a space between, so blanking the host loses
        // the port as well. GNOME has a key for each.
        if (kde)
            writeKioslaverc("ProxyType=0\nhttpProxy=http://proxy.example 3128\nhttpsProxy=http://secure.example 3129\n");
    }
    // What enableSocks saves of the setting above.
    static QVariantMap usersProxies(bool kde)
    {
        // No http or https port is listed: blanking a GNOME host leaves its port key alone, so
        // there is nothing to remember. The SOCKS port is overwritten by enableSocks and therefore
        // is listed, as an int where the others are strings. Strings are saved without the quotes
        // gsettings prints around them.
        QVariantMap values{{QStringLiteral("gnome.mode"), QStringLiteral("none")},
                           {QStringLiteral("gnome.autoconfig-url"), QString()},
                           {QStringLiteral("gnome.socks.host"), QString()},
                           {QStringLiteral("gnome.socks.port"), 0},
                           {QStringLiteral("gnome.http.host"), QStringLiteral("proxy.example")},
                           {QStringLiteral("gnome.https.host"), QStringLiteral("secure.example")},
                           {QStringLiteral("gnome.ftp.host"), QString()}};
        if (kde) {
            // KDE values are all strings, ProxyType included, and keys absent from the file, such
            // as ftpProxy, are expected as empty strings.
            values.insert(QStringLiteral("kde.ProxyType"), QStringLiteral("0"));
            values.insert(QStringLiteral("kde.socksProxy"), QString());
            values.insert(QStringLiteral("kde.Proxy Config Script"), QString());
            values.insert(QStringLiteral("kde.httpProxy"), QStringLiteral("http://proxy.example 3128"));
            values.insert(QStringLiteral("kde.httpsProxy"), QStringLiteral("http://secure.example 3129"));
            values.insert(QStringLiteral("kde.ftpProxy"), QString());
        }
        return values;
    }
    // A legacy record: only the blanked hosts, with their ports.
    static QVariantMap legacyBlanked(bool kde)
    {
        // Unlike usersProxies it has ports but no mode and no SOCKS values, so a clean working
        // from it has no earlier mode to go back to and must end with the proxy off.
        QVariantMap values{{QStringLiteral("gnome.http.host"), QStringLiteral("proxy.example")},
                           {QStringLiteral("gnome.http.port"), 3128},
                           {QStringLiteral("gnome.https.host"), QStringLiteral("secure.example")},
                           {QStringLiteral("gnome.https.port"), 3129}};
        if (kde) {
            values.insert(QStringLiteral("kde.httpProxy"), QStringLiteral("http://proxy.example 3128"));
            values.insert(QStringLiteral("kde.httpsProxy"), QStringLiteral("http://secure.example 3129"));
        }
        return values;
    }

    // Everything the proxy may touch, as the desktop reads it.
    QStringList snapshot() const
    {
        // Each entry reads "schema key=value", in a fixed order, so comparing two snapshots names
        // the setting that differs. The https port is not among them; expectUsersProxies checks
        // that one.
        QStringList values;
        for (const auto &[schema, key] : QList<std::pair<QString, QString>>{
                 {u"org.gnome.system.proxy"_qs, u"mode"_qs}, {u"org.gnome.system.proxy"_qs, u"autoconfig-url"_qs},
                 {u"org.gnome.system.proxy.socks"_qs, u"host"_qs}, {u"org.gnome.system.proxy.socks"_qs, u"port"_qs},
                 {u"org.gnome.system.proxy.http"_qs, u"host"_qs}, {u"org.gnome.system.proxy.http"_qs, u"port"_qs},
                 {u"org.gnome.system.proxy.https"_qs, u"host"_qs}, {u"org.gnome.system.proxy.ftp"_qs, u"host"_qs}})
            values << schema + u' ' + key + u'=' + gsettingsGet(schema, key);
        // Read on GNOME too, where they are empty beforehand: a run that wrote KDE's file there
        // would show up as a difference.
        for (const QString &key : {u"ProxyType"_qs, u"Proxy Config Script"_qs, u"socksProxy"_qs, u"httpProxy"_qs,
                                   u"httpsProxy"_qs, u"ftpProxy"_qs})
            values << u"kde "_qs + key + u'=' + kdeProxy(key);
        return values;
    }
    // Compares with QCOMPARE, so the caller checks QTest::currentTestFailed().
    void expectUsersProxies(bool kde) const
    {
        // The ports are checked along with the hosts because blanking must not disturb them. The
        // ftp host was never set and has to be empty still, and without KDE its file must hold no
        // proxies.
        QCOMPARE(gsettingsGet(QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host")), QStringLiteral("'proxy.example'"));
        QCOMPARE(gsettingsGet(QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("port")), QStringLiteral("3128"));
        QCOMPARE(gsettingsGet(QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("host")), QStringLiteral("'secure.example'"));
        QCOMPARE(gsettingsGet(QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("port")), QStringLiteral("3129"));
        QCOMPARE(gsettingsGet(QStringLiteral("org.gnome.system.proxy.ftp"), QStringLiteral("host")), QStringLiteral("''"));
        QCOMPARE(kdeProxy(QStringLiteral("httpProxy")), kde ? QStringLiteral("http://proxy.example 3128") : QString());
        QCOMPARE(kdeProxy(QStringLiteral("httpsProxy")), kde ? QStringLiteral("http://secure.example 3129") : QString());
    }

    // Proxies off, and what enableSocks blanked is the user's again. The caller checks
    // QTest::currentTestFailed().
    void cleanAndExpectUsersProxies(DesktopProxy &proxy, bool kde)
    {
        // The spy has to exist before the call. wait() counts only a signal that arrives while it
        // is waiting, so this relies on clean() returning first and reporting later from the event
        // loop.
        QSignalSpy cleaned(&proxy, &SystemProxy::cleanFinished);
        proxy.clean();
        QVERIFY(cleaned.wait(20000));
        // One clean gives one report; a second signal would look to a listener like another
        // clean-up.
        QCOMPARE(cleaned.count(), 1);
        QCOMPARE(cleaned.first(), (QVariantList{true, QString()}));
        QCOMPARE(gsettingsGet(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")), QStringLiteral("'none'"));
        expectUsersProxies(kde);
        // A failed QCOMPARE inside expectUsersProxies left only that function. Without this test
        // the checks below would run on and bury the first failure under others.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(kdeProxy(QStringLiteral("ProxyType")), kde ? QStringLiteral("0") : QString());
        // A clean that worked leaves no record, so a later one cannot write these values over
        // newer ones. A failed clean keeps it, as aFailedCleanKeepsTheSavedSetting checks.
        QCOMPARE(proxy.saved(), QVariantMap());
    }

    // A gsettings first on PATH that says yes to the writes the shell test picks and stores
    // nothing of them. The writes go through gsettings: a backend named outright is left to it.
    void deafGSettings(const QByteArray &test)
    {
        qputenv("GSETTINGS_BACKEND", "dconf");
        QVERIFY(QDir().mkpath(home(u"deaf"_qs)));
        QFile fake(home(u"deaf/gsettings"_qs));
        QVERIFY(fake.open(QIODevice::WriteOnly));
        // The test is a shell command that sees gsettings' own arguments. With [ "$1" = set ], a
        // "gsettings set" exits with 0 and stores nothing, while a "gsettings get" goes on to the
        // real tool. That one is named by its full path, since a search of PATH would find this
        // script again.
        fake.write("#!/bin/sh\n" + test + " && exit 0\nexec /usr/bin/gsettings \"$@\"\n");
        // Closed before it is run: its text has to be on disk, and Linux refuses to execute a file
        // that is still open for writing.
        fake.close();
        // A new file has no execute permission, and without it the search of PATH would pass over
        // the script and find the real gsettings.
        QVERIFY(fake.setPermissions(fake.permissions() | QFile::ExeOwner));
        // This changes the test's own environment, so gsettingsGet and gsettingsSet go through the
        // script too until PATH is put back.
        qputenv("PATH", QFile::encodeName(home(u"deaf"_qs)) + ':' + _path);
    }

    // A gsettings first on PATH that notes what it was asked to do, then does it.
    void recordGSettings()
    {
        QVERIFY(QDir().mkpath(home(u"recording"_qs)));
        QFile script(home(u"recording/gsettings"_qs));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // Only the subcommand is noted, one per line, so a "gsettings set ..." leaves the line
        // "set". HOME is the scratch one, and the lines add up until init deletes the file.
        script.write("#!/bin/sh\necho \"$1\" >> \"$HOME/gsettings-calls\"\nexec /usr/bin/gsettings \"$@\"\n");
        script.close();
        QVERIFY(script.setPermissions(script.permissions() | QFile::ExeOwner));
        qputenv("PATH", QFile::encodeName(home(u"recording"_qs)) + ':' + _path);
    }
    // No file means that nothing has been recorded yet, and gives an empty list. The test's own
    // gsettingsGet calls are in it as well, so the presence of a "get" proves nothing about the
    // proxy.
    QStringList gsettingsCommands() const
    {
        QFile calls(home(u"gsettings-calls"_qs));
        if (!calls.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(calls.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // Enabled, and it said so.
    static void enable(DesktopProxy &proxy)
    {
        // Like the other helpers it can only end itself on failure; the caller has to check
        // QTest::currentTestFailed() before relying on an enabled proxy.
        QSignalSpy enabled(&proxy, &SystemProxy::enableFinished);
        proxy.enableSocks(QStringLiteral("127.0.0.1"), 10808);
        QVERIFY(enabled.wait(20000));
        QCOMPARE(enabled.first(), (QVariantList{true, QString()}));
    }

    // What a GNOME application is given for url: GIO's own answer, through python3-gi.
    static QStringList gioProxies(const QString &url)
    {
        QProcess python;
        // Set for the child alone, so the answer is that of a GNOME session whatever the test has
        // in its own environment.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
        python.setProcessEnvironment(env);
        // The url is an argument of its own and arrives as sys.argv[1], so it needs no quoting
        // inside the Python text. Each call starts a new interpreter, which cannot hold a resolver
        // made under earlier settings.
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import sys\nfrom gi.repository import Gio\n"
                                     "print(' '.join(Gio.ProxyResolver.get_default().lookup(sys.argv[1], None)))"),
                      url});
        // A Python exception ends with a non-zero exit code, so a failed lookup gives the marker
        // as well and not an empty list.
        if (!python.waitForFinished(10000) || python.exitCode() != 0)
            return {QStringLiteral("<no answer>")};
        return QString::fromUtf8(python.readAllStandardOutput()).trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase()
    {
        // Everything below is built on this directory; without it HOME would not point to a
        // scratch place.
        QVERIFY(_home.isValid());
        // Before anything runs gsettings: from here on every setting lands in the scratch HOME.
        qputenv("HOME", QFile::encodeName(_home.path()));
        // Set besides HOME because an inherited XDG_CONFIG_HOME would win over it and lead the
        // tools to the machine's own files.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home(QStringLiteral("config"))));
        QVERIFY(QDir().mkpath(home(QStringLiteral("run"))));
        // A runtime directory is meant for its owner alone, and mkpath gives it whatever the umask
        // allows.
        QVERIFY(QFile::setPermissions(home(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home(QStringLiteral("run"))));
        // Leads nowhere on purpose until init exports the address of the test's bus: nothing
        // started in between can reach the session the tests were launched from.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vorlune-test-bus");
        // An inherited backend would change both where gsettings stores values and which way
        // DesktopProxy writes them.
        qunsetenv("GSETTINGS_BACKEND");
        qunsetenv("DISPLAY");

        _bus.setStandardErrorFile(QProcess::nullDevice());
        // --nofork keeps the daemon a direct child, so that terminate() in cleanupTestCase reaches
        // it. --print-address puts the address on standard output, where the next lines read it.
        _bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                   QStringLiteral("--print-address")});
        // Waits for a complete line and not just for the process to start, as half an address
        // would be useless.
        QTRY_VERIFY_WITH_TIMEOUT(_bus.canReadLine(), 10000);
        _busAddress = _bus.readLine().trimmed();
        QVERIFY(_busAddress.startsWith("unix:"));
        // Taken while PATH is still untouched; every later change starts from this value.
        _path = qgetenv("PATH");

        // Stand-ins for Plasma 6's tools: they tell that they ran, then do the ...5 tool's work.
        QVERIFY(QDir().mkpath(home(QStringLiteral("plasma6"))));
        // The directory is not on PATH by default. Only the Plasma 6 row of
        // blanksTheUsersProxiesWhileEnabled puts it there, so the other rows find no kwriteconfig6
        // in it.
        for (const QString &tool : {QStringLiteral("kwriteconfig"), QStringLiteral("kreadconfig")}) {
            QFile script(home(QStringLiteral("plasma6/")) + tool + QLatin1Char('6'));
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\necho " + tool.toUtf8() + "6 >> \"$HOME/plasma6-calls\"\nexec " + tool.toUtf8()
                         + "5 \"$@\"\n");
            script.close();
            QVERIFY(script.setPermissions(script.permissions() | QFile::ExeOwner));
        }
    }

    void cleanupTestCase()
    {
        // Waiting lets the daemon end before its QProcess is destroyed, which would otherwise warn
        // about a running process and kill it.
        _bus.terminate();
        _bus.waitForFinished(10000);
    }

    void init()
    {
        // Any Qt warning fails the test. Qt drops the pattern at the end of each test function, so
        // it is set here and not once in initTestCase.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        // The environment is put back before a test and not after one, because a failed check
        // returns early and would skip a restore at the end of its function.
        qputenv("DBUS_SESSION_BUS_ADDRESS", _busAddress);
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home(QStringLiteral("config"))));
        qunsetenv("XDG_CURRENT_DESKTOP");
        qputenv("PATH", _path);
        QFile::remove(home(QStringLiteral("config/kioslaverc")));
        QFile::remove(home(QStringLiteral("plasma6-calls")));
        QFile::remove(home(QStringLiteral("gsettings-calls")));
        qunsetenv("GSETTINGS_BACKEND");
        // Has to follow the lines above: after the row without a bus, a reset in the environment
        // it left behind would clear a different store and leave the shared one as it was.
        QProcess reset;
        reset.start(QStringLiteral("gsettings"), {QStringLiteral("reset-recursively"), QStringLiteral("org.gnome.system.proxy")});
        QVERIFY(reset.waitForFinished(10000));
        QCOMPARE(reset.exitCode(), 0);
    }

    // GNOME's values go to dconf as one change set, with no gsettings write; where a GSettings
    // backend is named outright, gsettings writes them, with the same result.
    void enableThenClean_data()
    {
        // An empty backend leaves GSETTINGS_BACKEND unset, which is the case of the single dconf
        // change set.
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QByteArray>("backend");
        QTest::newRow("GNOME") << QStringLiteral("GNOME") << QByteArray();
        QTest::newRow("KDE") << QStringLiteral("KDE") << QByteArray();
        QTest::newRow("GNOME, backend named") << QStringLiteral("GNOME") << QByteArrayLiteral("dconf");
    }
    void enableThenClean()
    {
        QFETCH(QString, desktop);
        QFETCH(QByteArray, backend);
        qputenv("XDG_CURRENT_DESKTOP", desktop.toUtf8());
        if (!backend.isEmpty())
            qputenv("GSETTINGS_BACKEND", backend);
        const bool kde = desktop == QLatin1String("KDE");
        recordGSettings();
        if (QTest::currentTestFailed())
            return;
        LogCapture log;
        DesktopProxy proxy;

        const QStringList before = snapshot();
        QSignalSpy enabled(&proxy, &SystemProxy::enableFinished);
        QSignalSpy saving(&proxy, &SystemProxy::saving);
        proxy.enableSocks(QStringLiteral("127.0.0.1"), 10808);
        QVERIFY(enabled.wait(20000));
        // The reason is compared before the flag, so a failed enable prints why it failed and not
        // merely false.
        QCOMPARE(enabled.first().at(1).toString(), QString());
        QCOMPARE(enabled.first().at(0).toBool(), true);
        QCOMPARE(log.lines, QStringList{QStringLiteral("Sock代理已成功开启")});
        QCOMPARE(saving.count(), 1);
        QCOMPARE(proxy.saved().value(u"gnome.mode"_qs), u"none"_qs);
        // The GNOME keys are expected on both desktops, with KDE's file written in addition on
        // KDE. On GNOME that file has to stay without proxy values.
        QCOMPARE(gsettingsGet(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")), QStringLiteral("'manual'"));
        QCOMPARE(gsettingsGet(QStringLiteral("org.gnome.system.proxy.socks"), QStringLiteral("host")),
                 QStringLiteral("'127.0.0.1'"));
        QCOMPARE(gsettingsGet(QStringLiteral("org.gnome.system.proxy.socks"), QStringLiteral("port")), QStringLiteral("10808"));
        QCOMPARE(kdeProxy(QStringLiteral("ProxyType")), kde ? QStringLiteral("1") : QString());
        QCOMPARE(kdeProxy(QStringLiteral("socksProxy")), kde ? QStringLiteral("socks://127.0.0.1 10808") : QString());

        QSignalSpy cleaned(&proxy, &SystemProxy::cleanFinished);
        proxy.clean();
        QVERIFY(cleaned.wait(20000));
        QCOMPARE(cleaned.first(), (QVariantList{true, QString()}));
        QCOMPARE(snapshot(), before);
        // Still the one line from enabling: a clean that works logs nothing.
        QCOMPARE(log.lines.size(), 1);
        // snapshot and the checks above use only "get", so a "set" in the record can come from the
        // proxy alone. It has to be there when a backend was named and absent otherwise.
        QCOMPARE(gsettingsCommands().contains(u"set"_qs), !backend.isEmpty());
    }

    // Whatever the user had set up is exactly theirs again after a disconnect: an automatic
    // configuration (many company machines), a SOCKS proxy of their own, a value that looks
    // like an option to kwriteconfig.
    void putsTheUsersSettingBack_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QStringList>("gnome"); // schema key value
        QTest::addColumn<QByteArray>("kioslaverc");
        QTest::addColumn<QString>("ahead"); // read while the core started: still under way, or done
        // The mode is automatic, yet an http host is filled in too: enabling has to blank it, and
        // a clean has to bring back both.
        const QStringList pac{u"org.gnome.system.proxy mode 'auto'"_qs,
                              u"org.gnome.system.proxy autoconfig-url 'http://wpad.example/proxy.pac'"_qs,
                              u"org.gnome.system.proxy.http host 'proxy.example'"_qs,
                              u"org.gnome.system.proxy.http port 3128"_qs};
        const QStringList manual{u"org.gnome.system.proxy mode 'manual'"_qs,
                                 u"org.gnome.system.proxy.socks host 'socks.example'"_qs,
                                 u"org.gnome.system.proxy.socks port 1080"_qs};
        // The http value starts with two dashes. Handed to the tool as it stands, it could be
        // taken for an option, and the last snapshot would then differ.
        const QByteArray kdePac("ProxyType=2\nProxy Config Script=http://wpad.example/proxy.pac\nhttpProxy=--proxy.example 3128\n");
        QTest::newRow("GNOME, automatic configuration") << u"GNOME"_qs << pac << QByteArray() << QString();
        QTest::newRow("GNOME, a SOCKS proxy of their own") << u"GNOME"_qs << manual << QByteArray() << QString();
        QTest::newRow("KDE, automatic configuration") << u"KDE"_qs << pac << kdePac << QString();
        QTest::newRow("KDE, a SOCKS proxy of their own")
            << u"KDE"_qs << manual << QByteArray("ProxyType=1\nsocksProxy=socks://socks.example 1080\n") << QString();
        // gsettings prints a value holding a quote in the other quotes, and escapes a tab: the
        // same value all the same, saved and put back exactly.
        QTest::newRow("GNOME, a quote and a control character")
            << u"GNOME"_qs
            << QStringList{u"org.gnome.system.proxy mode 'auto'"_qs,
                           u"org.gnome.system.proxy autoconfig-url \"http://wpad.example/it's.pac\""_qs,
                           u"org.gnome.system.proxy.http host 'tab\\there'"_qs}
            << QByteArray() << QString();
        // "under way" calls enableSocks right after prepare(), with no turn of the event loop
        // between them; "done" gives the read time to finish first. Both have to save the same
        // values as a run that read nothing ahead.
        QTest::newRow("GNOME, read ahead, under way") << u"GNOME"_qs << pac << QByteArray() << u"under way"_qs;
        QTest::newRow("GNOME, read ahead, done") << u"GNOME"_qs << manual << QByteArray() << u"done"_qs;
        QTest::newRow("KDE, read ahead, done") << u"KDE"_qs << pac << kdePac << u"done"_qs;
    }
    void putsTheUsersSettingBack()
    {
        QFETCH(QString, desktop);
        QFETCH(QStringList, gnome);
        QFETCH(QByteArray, kioslaverc);
        QFETCH(QString, ahead);
        qputenv("XDG_CURRENT_DESKTOP", desktop.toUtf8());
        for (const QString &line : gnome) {
            // The first two words are schema and key, and the rest is joined again, so a value may
            // contain spaces: "org.gnome.system.proxy mode 'auto'" gives the value 'auto', quotes
            // included.
            const QStringList parts = line.split(u' ');
            gsettingsSet(parts[0], parts[1], parts.mid(2).join(u' '));
        }
        if (!kioslaverc.isEmpty())
            writeKioslaverc(kioslaverc);
        if (QTest::currentTestFailed())
            return;
        const QStringList before = snapshot();
        DesktopProxy proxy;
        if (!ahead.isEmpty())
            proxy.prepare();
        if (ahead == u"done")
            QTest::qWait(1000); // the core takes some 50 ms to start
        enable(proxy);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(gsettingsGet(u"org.gnome.system.proxy"_qs, u"mode"_qs), u"'manual'"_qs);
        QCOMPARE(gsettingsGet(u"org.gnome.system.proxy.http"_qs, u"host"_qs), u"''"_qs);
        // Without this, an enable that changed nothing would let the final comparison pass.
        QVERIFY(snapshot() != before);

        QSignalSpy cleaned(&proxy, &SystemProxy::cleanFinished);
        proxy.clean();
        QVERIFY(cleaned.wait(20000));
        QCOMPARE(cleaned.first(), (QVariantList{true, QString()}));
        QCOMPARE(snapshot(), before);
    }

    // What was read ahead for a connect that ended before its enable step is not what the next
    // one saves: the user may have changed the setting since.
    void aReadAheadServesOneConnect()
    {
        // init left XDG_CURRENT_DESKTOP unset, and the GNOME settings are handled all the same.
        // The read ahead sees 'auto', the user then changes to 'none', and the record must say
        // none.
        gsettingsSet(u"org.gnome.system.proxy"_qs, u"mode"_qs, u"'auto'"_qs);
        DesktopProxy proxy;
        proxy.prepare();
        QSignalSpy cleaned(&proxy, &SystemProxy::cleanFinished);
        // Ends a connect that never got to enableSocks. It has to report success with nothing
        // saved to put back, and make the read ahead void.
        proxy.clean();
        QVERIFY(cleaned.wait(20000));
        // Without the wait the old answer might still be on its way, and the test would not cover
        // one that arrives after the clean.
        QTest::qWait(500); // the read ahead is in
        gsettingsSet(u"org.gnome.system.proxy"_qs, u"mode"_qs, u"'none'"_qs);
        enable(proxy);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(proxy.saved().value(u"gnome.mode"_qs), u"none"_qs);
        QSignalSpy restored(&proxy, &SystemProxy::cleanFinished);
        proxy.clean();
        QVERIFY(restored.wait(20000));
        QCOMPARE(gsettingsGet(u"org.gnome.system.proxy"_qs, u"mode"_qs), u"'none'"_qs);
    }

    // A clean-up whose writes do not stick is no clean-up: it says so and keeps the user's
    // values for the next try.
    void aFailedCleanKeepsTheSavedSetting()
    {
        qputenv("XDG_CURRENT_DESKTOP", "GNOME");
        gsettingsSet(u"org.gnome.system.proxy"_qs, u"mode"_qs, u"'auto'"_qs);
        if (QTest::currentTestFailed())
            return;
        const QStringList before = snapshot();
        DesktopProxy proxy;
        enable(proxy);
        // Copied while the proxy is on, to compare with what is left after the failed clean.
        const QVariantMap saved = proxy.saved();
        // Comes after enable, so the proxy really is on and only the writes of the clean are lost.
        // Reads still reach the real gsettings, which is how the proxy can notice.
        deafGSettings("[ \"$1\" = set ]"); // every write
        if (QTest::currentTestFailed())
            return;
        LogCapture log;
        QSignalSpy cleaned(&proxy, &SystemProxy::cleanFinished);
        proxy.clean();
        QVERIFY(cleaned.wait(20000));
        QCOMPARE(cleaned.first().at(0).toBool(), false);
        // The mode is still the 'manual' that enabling set, where the user's 'auto' should have
        // come back, and the message quotes both.
        QVERIFY2(cleaned.first().at(1).toString().contains(u"gsettings get org.gnome.system.proxy mode gives 'manual' instead of 'auto'"_qs),
                 qPrintable(cleaned.first().at(1).toString()));
        QCOMPARE(proxy.saved(), saved);
        QCOMPARE(log.lines.size(), 1);

        // With the real gsettings back, the same object tries again from the values it kept. The
        // spy now holds two reports, so the second is read with last().
        qputenv("PATH", _path);
        proxy.clean();
        QVERIFY(cleaned.wait(20000));
        QCOMPARE(cleaned.last(), (QVariantList{true, QString()}));
        QCOMPARE(snapshot(), before);
    }

    void blanksTheUsersProxiesWhileEnabled_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<bool>("plasma6");
        QTest::addColumn<int>("enables");
        QTest::newRow("GNOME") << QStringLiteral("GNOME") << false << 1;
        QTest::newRow("KDE") << QStringLiteral("KDE") << false << 1;
        QTest::newRow("KDE with Plasma 6 tools") << QStringLiteral("KDE") << true << 1;
        // The second finds the hosts blank and must not take that for the user's values.
        QTest::newRow("GNOME, enabled twice") << QStringLiteral("GNOME") << false << 2;
        QTest::newRow("KDE, enabled twice") << QStringLiteral("KDE") << false << 2;
    }
    void blanksTheUsersProxiesWhileEnabled()
    {
        QFETCH(QString, desktop);
        QFETCH(bool, plasma6);
        QFETCH(int, enables);
        qputenv("XDG_CURRENT_DESKTOP", desktop.toUtf8());
        if (plasma6)
            qputenv("PATH", QFile::encodeName(home(QStringLiteral("plasma6"))) + ':' + _path);
        const bool kde = desktop == QLatin1String("KDE");
        setUsersProxies(kde);
        if (QTest::currentTestFailed())
            return;
        DesktopProxy proxy;

        // What the settings said while the signal was being handled.
        QStringList atSignal;
        // The handler runs inside the emit, and its reads block until they are answered, so it
        // sees the settings as they are at that moment. Finding the user's hosts still there
        // proves that saving comes before the blanking, in time for a listener to store the
        // record. Only the first signal counts: by a second enable the hosts are blank already.
        connect(&proxy, &SystemProxy::saving, this, [&] {
            if (atSignal.isEmpty())
                atSignal = {gsettingsGet(QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host")),
                            kdeProxy(QStringLiteral("httpProxy"))};
        });
        QSignalSpy saving(&proxy, &SystemProxy::saving);
        QSignalSpy enabled(&proxy, &SystemProxy::enableFinished);
        for (int i = 1; i <= enables; ++i) {
            proxy.enableSocks(QStringLiteral("127.0.0.1"), 10808);
            QVERIFY(enabled.wait(20000));
            QCOMPARE(enabled.last(), (QVariantList{true, QString()}));
        }
        QCOMPARE(saving.count(), enables);
        // Checked for every emission: the one from a second enable must carry the user's hosts
        // again and not the blanks it found.
        for (const auto &values : saving)
            QCOMPARE(values.first().toMap(), usersProxies(kde));
        QCOMPARE(proxy.saved(), usersProxies(kde));
        QCOMPARE(atSignal, (QStringList{QStringLiteral("'proxy.example'"),
                                        kde ? QStringLiteral("http://proxy.example 3128") : QString()}));

        QCOMPARE(gsettingsGet(QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host")), QStringLiteral("''"));
        QCOMPARE(gsettingsGet(QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("host")), QStringLiteral("''"));
        QCOMPARE(gsettingsGet(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")), QStringLiteral("'manual'"));
        QCOMPARE(gsettingsGet(QStringLiteral("org.gnome.system.proxy.socks"), QStringLiteral("host")),
                 QStringLiteral("'127.0.0.1'"));
        QCOMPARE(gsettingsGet(QStringLiteral("org.gnome.system.proxy.socks"), QStringLiteral("port")), QStringLiteral("10808"));
        if (kde) {
            QCOMPARE(kdeProxy(QStringLiteral("httpProxy")), QString());
            QCOMPARE(kdeProxy(QStringLiteral("httpsProxy")), QString());
            QCOMPARE(kdeProxy(QStringLiteral("ProxyType")), QStringLiteral("1"));
            QCOMPARE(kdeProxy(QStringLiteral("socksProxy")), QStringLiteral("socks://127.0.0.1 10808"));
        }
        QFile calls(home(QStringLiteral("plasma6-calls")));
        if (plasma6) {
            QVERIFY(calls.open(QIODevice::ReadOnly));
            const QByteArray ran = calls.readAll();
            QVERIFY2(ran.contains("kwriteconfig6") && ran.contains("kreadconfig6"), ran.constData());
        } else {
            QVERIFY(!calls.exists());
        }

        cleanAndExpectUsersProxies(proxy, kde);
    }

    // A run of an earlier version that crashed left the hosts blank and recorded only them; the
    // next one restores them and switches the proxy off, as that version would have.
    void restoresWhatACrashedRunBlanked_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::newRow("GNOME") << QStringLiteral("GNOME");
        QTest::newRow("KDE") << QStringLiteral("KDE");
    }
    void restoresWhatACrashedRunBlanked()
    {
        QFETCH(QString, desktop);
        qputenv("XDG_CURRENT_DESKTOP", desktop.toUtf8());
        const bool kde = desktop == QLatin1String("KDE");
        // This rebuilds what the crash left: the mode is manual, the ports are kept and the hosts
        // are blank. On GNOME the hosts need no line here, being empty already.
        gsettingsSet(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"), QStringLiteral("'manual'"));
        gsettingsSet(QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("port"), QStringLiteral("3128"));
        gsettingsSet(QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("port"), QStringLiteral("3129"));
        if (kde)
            writeKioslaverc("ProxyType=1\nhttpProxy=\nhttpsProxy=\nsocksProxy=socks://127.0.0.1 10808\n");
        if (QTest::currentTestFailed())
            return;

        // A new object knows nothing of the blanked hosts; all it can restore has to come from the
        // record passed to setSaved.
        DesktopProxy proxy;
        // As the record on disk gives it back: JSON has no int.
        proxy.setSaved(QJsonObject::fromVariantMap(legacyBlanked(kde)).toVariantMap(), true);
        cleanAndExpectUsersProxies(proxy, kde);
    }

    // GNOME's manual mode prefers an http proxy to the SOCKS one: ask GIO what an app really gets.
    void gnomeAppsUseTheSocksProxy()
    {
        // Covers a missing interpreter, a crash and a failed import, which ends Python with a
        // non-zero exit code. The test is then skipped, since gioProxies could give only its
        // marker.
        QProcess probe;
        probe.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("from gi.repository import Gio")});
        if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            QSKIP("python3-gi is not installed");
        // The http and https hosts are what makes this a test: were they not blanked, GIO would
        // name them for these urls.
        setUsersProxies(false);
        if (QTest::currentTestFailed())
            return;
        qputenv("XDG_CURRENT_DESKTOP", "GNOME");
        DesktopProxy proxy;
        QSignalSpy enabled(&proxy, &SystemProxy::enableFinished);
        proxy.enableSocks(QStringLiteral("127.0.0.1"), 10808);
        QVERIFY(enabled.wait(20000));
        QCOMPARE(enabled.first().first().toBool(), true);
        // GIO lists proxies in order of preference, so the first is the one an application tries.
        // value(0) gives an empty string for an empty list, which fails the comparison without a
        // crash.
        for (const QString &url : {QStringLiteral("http://example.com/"), QStringLiteral("https://example.com/")})
            QCOMPARE(gioProxies(url).value(0), QStringLiteral("socks5://127.0.0.1:10808"));

        QSignalSpy cleaned(&proxy, &SystemProxy::cleanFinished);
        proxy.clean();
        QVERIFY(cleaned.wait(20000));
        // The user's http host is back by now, but the mode is none, so GIO must answer with a
        // direct connection.
        QCOMPARE(gioProxies(QStringLiteral("http://example.com/")), QStringList{QStringLiteral("direct://")});
    }

    // gsettings says nothing through its exit code; only the read-back shows the write failed.
    void reportsAFailedWrite_data()
    {
        // Empty for the row without a bus; otherwise the "schema key" whose write is to be lost.
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("reason"); // how the reason starts
        QTest::newRow("no D-Bus session") << QString()
            << u"gsettings get org.gnome.system.proxy.socks host gives '' instead of '127.0.0.1'"_qs;
        // The user's http host would go on taking web traffic from the SOCKS proxy.
        QTest::newRow("the http host is not blanked") << u"org.gnome.system.proxy.http host"_qs
            << u"gsettings get org.gnome.system.proxy.http host gives 'proxy.example' instead of ''"_qs;
    }
    void reportsAFailedWrite()
    {
        QFETCH(QString, setting);
        QFETCH(QString, reason);
        if (setting.isEmpty()) {
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vorlune-test-bus");
            // A directory no other test uses: a database left by earlier tests could hold the very
            // values looked for, and the read-back would find them.
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(home(QStringLiteral("config-without-bus"))));
        } else {
            setUsersProxies(false);
            // For "org.gnome.system.proxy.http host" the script compares its first three arguments
            // with "set org.gnome.system.proxy.http host". Just that write is lost; the SOCKS
            // values and the mode are stored as usual.
            deafGSettings("[ \"$1 $2 $3\" = \"set " + setting.toUtf8() + "\" ]"); // this one write
            if (QTest::currentTestFailed())
                return;
        }
        LogCapture log;
        DesktopProxy proxy;
        QSignalSpy enabled(&proxy, &SystemProxy::enableFinished);
        proxy.enableSocks(QStringLiteral("127.0.0.1"), 10808);
        QVERIFY(enabled.wait(20000));
        QCOMPARE(enabled.first().at(0).toBool(), false);
        const QString said = enabled.first().at(1).toString();
        // Only the beginning is compared, as the reason may go on after the first setting that did
        // not take.
        QVERIFY2(said.startsWith(reason), qPrintable(said));
        // Without a bus, this process still holds the earlier tests' one, so dconf takes the change
        // set; the read-back, by a process without a bus, does not find it, and says so first.
        QCOMPARE(log.lines.last(), QStringLiteral("开启Sock代理失败：") + said);
        // A failed enable may have changed other settings already, so a clean after it still has
        // to bring back the user's. PATH is restored first to let those writes through. The row
        // without a bus set up no user's proxies to look for.
        if (!setting.isEmpty()) {
            qputenv("PATH", _path);
            cleanAndExpectUsersProxies(proxy, false);
        }
    }
};

// Runs the tests under a QCoreApplication, which needs no display but has the event loop that the
// signal spies wait in. The moc file is included below because the Q_OBJECT class is defined in
// this source file.
QTEST_GUILESS_MAIN(DesktopProxyTest)
#include "tst_desktop_proxy.moc"
