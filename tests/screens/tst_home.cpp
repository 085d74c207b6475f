/*
 * Runs the real connection, its presenter and the home page state through connects, disconnects,
 * failures, restarts and endings, with the service, the core and the desktop's proxy replaced by
 * fakes. A row stores a line id, queues the service's answer and presses the button; the fake core
 * then acts as that configuration tells it, and the recording proxy logs what it is asked and in
 * which state. init() builds a fresh set of these objects for each row and cleanup() tears it
 * down, with the proxy, the SOCKS port and the on-disk record as the state they share. Rows that
 * end a connection finish in verifyAllClean(), which demands the user's setting back, no core and
 * no record. Waits poll with a bound, so the objects advance through the event loop between the
 * checks.
 */
#include "fake_service.h"
#include "home/connection_presenter.h"
#include "home/failure_text.h"
#include "home/logo_bar_state.h"
#include "vorlune_config.h"
#include "home/my_home_page_state.h"
#include "test_env.h"
#include "shared/QivCommon.h"
#include "service/http/http_utils.h"
#include "shared/overlay.h"
#include "core_process/assets.h"
#include "connection/connection.h"
#include "core_process/core_launcher.h"
#include "core_process/port_owner.h"
#include "desktop/system_proxy.h"
#include "desktop/transparent_rules.h"
#include "connection/wake_watch.h"
#include "base/boot_id.h"

#include <csignal>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Milliseconds that a wait may last at most. The QTRY macros poll and go on as soon as the
// condition holds, so a large bound costs time only in a row that fails.
constexpr int kBound = 10000;

// A desktop's proxy setting, and what the connection asks of it: the enable step saves the
// user's setting (unless one is still saved), changes it and answers later; the clean-up puts
// the saved setting back, or fails and keeps it.
class RecordingProxy : public SystemProxy
{
public:
    // Requests in the order they came; the rows compare the whole list, so a surplus or misplaced
    // call shows up as well as a lacking one.
    QStringList calls;
    int enabled = 0;
    bool enableOk = true;
    bool failBeforeChange = false; // the enable step fails reading the setting
    bool cleanOk = true;
    int enableMs = 50;
    // Stands for the desktop's live setting. A row gives it the user's own values before
    // connecting and compares it with them at the end.
    QVariantMap desktop{{u"mode"_qs, u"none"_qs}};
    QList<QVariantMap> restoredAtClean; // saved() when each clean-up started
    // The moments in between: whether the core was still in service (not yet told to stop) when
    // each clean-up started, the record on disk right after the user's values were announced,
    // and whether the record was there whenever a clean-up was reported while a core still ran.
    std::function<bool()> coreInService = [] { return false; };
    // Both questions answer false until makeConnection() ties them to the connection, so the proxy
    // can be called before that.
    std::function<bool()> coreRuns = [] { return false; };
    QList<bool> coreRanAtClean;
    QJsonObject recordAtChange; // on disk as the first value changes
    QList<bool> recordWhileCoreRan;
    // The order is the point: save, announce the saving, and change the desktop only inside the
    // announcement's continuation. A client killed at any moment thus leaves either an unchanged
    // desktop or a record that tells how to restore it.
    void enableSocks(const QString &host, quint16 port) override
    {
        calls << QStringLiteral("enable %1:%2").arg(host).arg(port);
        auto answer = [this] {
            // The answer comes from the event loop after enableMs, which leaves a row time to
            // press or shut down while the step runs. With this object as the timer's context, a
            // proxy deleted meanwhile gets no late call.
            QTimer::singleShot(enableMs, this, [this] {
                ++enabled;
                const bool ok = enableOk && !failBeforeChange;
                emit enableFinished(ok, ok ? QString() : u"gsettings: no D-Bus"_qs);
            });
        };
        // Leaves before anything is saved, announced or changed: the step answers false and there
        // is nothing for a clean-up to undo.
        if (failBeforeChange)
            return answer();
        // With a setting still saved from an earlier enable, the desktop may hold our own values
        // by now; saving again would make those the user's and lose the real ones.
        if (m_saved.isEmpty())
            m_saved = desktop;
        announceSaving([this, host, port, answer] {
            // The file itself, as a client killed right now would leave it.
            QFile record(ConnectionRecord::path());
            // A record that cannot be opened gives an empty object, so a row that looks for values
            // in it fails instead of reading stale ones.
            recordAtChange = record.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(record.readAll()).object() : QJsonObject();
            desktop = {{u"mode"_qs, u"manual"_qs}, {u"socks"_qs, QStringLiteral("%1:%2").arg(host).arg(port)}};
            answer();
        });
    }
    // The observations are taken at the call, the result comes 20 ms later. That gap lets a row
    // end the run in the middle of a clean-up.
    void clean() override
    {
        calls << QStringLiteral("clean");
        restoredAtClean << m_saved;
        coreRanAtClean << coreInService();
        QTimer::singleShot(20, this, [this] {
            if (cleanOk)
                desktop = m_saved;
            // Reported after the desktop was put back, so whoever reacts to the report finds the
            // user's values in place already.
            reportCleaned(cleanOk, cleanOk ? QString() : u"gsettings get org.gnome.system.proxy mode gives 'manual'"_qs);
            // Looked at after the report has been handled: a record removed while the core still
            // runs would leave that core unknown to the next start, and puts a false into the
            // list.
            if (coreRuns())
                recordWhileCoreRan << QFile::exists(ConnectionRecord::path());
        });
    }
    // The variant for an end without an event loop: it does everything before it returns. On
    // success it takes the saved setting out of m_saved, on failure it leaves both the setting and
    // the desktop as they are.
    bool cleanNow() override
    {
        calls << QStringLiteral("clean");
        restoredAtClean << m_saved;
        coreRanAtClean << coreInService();
        if (cleanOk)
            desktop = std::exchange(m_saved, {});
        return cleanOk;
    }
};

// What the fake core does, inside a configuration that passes the client's check.
QString fakeCoreConfig(QJsonObject what)
{
    // A row that brings its own inbounds keeps them, which is how the faulty configuration can be
    // written; the others get one SOCKS inbound on the loopback address.
    if (!what.contains(u"inbounds"))
        what.insert(u"inbounds"_qs, QJsonArray{QJsonObject{{u"listen"_qs, u"127.0.0.1"_qs}, {u"protocol"_qs, u"socks"_qs}}});
    return QString::fromUtf8(QJsonDocument(what).toJson(QJsonDocument::Compact));
}


// The pointer turns null when the process object is deleted, which counts as not running just as a
// finished process does.
bool running(const QPointer<QProcess> &p)
{
    return p && p->state() != QProcess::NotRunning;
}

// Signal 0 sends nothing and only asks whether the PID exists. A process that ended but was not
// yet reaped still has its PID, though no executable link under /proc, so the second test keeps it
// from passing as alive.
bool alive(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0 && !QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)).isEmpty();
}
}

// A failed check inside a helper returns from the helper only. This macro makes the calling row
// return too; the do-while turns it into one statement that takes a semicolon.
#define CONNECT_RUNNING()                                                                           \
    do {                                                                                            \
        connectRunning();                                                                           \
        if (QTest::currentTestFailed())                                                             \
            return;                                                                                 \
    } while (false)

// The connection and the home screens that drive it, against the fake service, a fake core
// and a recording proxy.
class TstHome : public QObject
{
    Q_OBJECT
    QTemporaryDir scratch;
    std::unique_ptr<FakeService> fake;
    std::unique_ptr<Connection> connection;
    std::unique_ptr<ConnectionPresenter> presenter;
    std::unique_ptr<MyHomePageState> state;
    // Handed to the Connection and not deleted here. Each makeConnection() puts a new one in its
    // place, so settings made on the old object, such as desktop or cleanOk, do not carry over.
    RecordingProxy *proxy = nullptr;
    // Chosen anew with each connection. The fake core listens on it, and the expected proxy calls
    // and notices are built from it.
    quint16 port = 0;

    // Also used within a row to play the next start of the client: the objects are new, while the
    // files and settings on disk stay as they were.
    void makeConnection()
    {
        // The presenter holds a reference to the connection, so it has to go before it.
        state.reset();
        presenter.reset();
        connection.reset();
        proxy = new RecordingProxy;
        connection = std::make_unique<Connection>(proxy);
        presenter = std::make_unique<ConnectionPresenter>(*connection);
        // reset() empties the unique_ptr before it deletes the connection, so a call that arrives
        // during the destructor finds null here; without the test it would go through a null
        // pointer.
        proxy->coreInService = [this] { return connection && connection->core(); };
        proxy->coreRuns = [this] { return connection && connection->launcher().isRunning(); };
        port = freePort();
        // Set before any connect, so that the connection looks for the core on the port that
        // listeningCore() writes into the configuration.
        connection->setSocksPort(port);
        connection->launcher().setTempDir(scratch.filePath(u"tmp"_qs));
        // Comes last because the page is given no connection as an argument and yet reports the
        // state of the one made above.
        state = std::make_unique<MyHomePageState>();
    }
    void answerConfig(const QString &path, const QString &config)
    {
        // The configuration travels as a text inside the envelope's data, not as a JSON object;
        // the "no configuration" row sends an object to break just this rule.
        fake->expect("GET", path, FakeService::envelope(200, {}, config));
    }
    // A core that listens where the connection looks for it, until it is told to stop.
    QString listeningCore() const
    {
        // The three keys go together: "hang" keeps the process alive, "listen" and "answer" make
        // the connection find it ready. With "hang" alone the core runs but is never reached,
        // which other rows use to stay in the starting state.
        return fakeCoreConfig({{u"hang"_qs, true}, {u"listen"_qs, port}, {u"answer"_qs, true}});
    }
    // Connects until the core answers and the proxy is set. Through CONNECT_RUNNING(): a connect
    // that failed ends the row there, not later with a null core.
    void connectRunning()
    {
        QivCommon::setStorage(QString::fromLatin1(kDefLineIdKey), u"17"_qs);
        answerConfig(u"/ssr-line/v2rayConfig/17/1"_qs, listeningCore());
        state->pressBtn();
        // The phase is On only after the enable step has answered, so a row that continues from
        // here finds the proxy set and the record written.
        QTRY_COMPARE_WITH_TIMEOUT(connection->phase(), Connection::Phase::On, kBound);
        QVERIFY(state->isConnected());
        QVERIFY(state->ssProcess());
    }
    // Nothing left on: the user's setting back (the proxy cleaned exactly once, when it was
    // changed at all), no core, no record.
    void verifyAllClean(const QPointer<QProcess> &core, const QVariantMap &userSetting = {{u"mode"_qs, u"none"_qs}})
    {
        QTRY_VERIFY_WITH_TIMEOUT(!running(core), kBound);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(ConnectionRecord::path()), kBound);
        // An enable step that reports failure still counts as a change, since the fake writes the
        // desktop before it answers; then one clean-up is due. A step that failed before changing,
        // or was never asked for, must be followed by none.
        const bool changed = proxy->calls.contains(QStringLiteral("enable 127.0.0.1:%1").arg(port)) && !proxy->failBeforeChange;
        QCOMPARE(proxy->calls.count(u"clean"_qs), changed ? 1 : 0);
        // Last in the list means that no enable came after the clean-up, which would have left the
        // proxy on.
        if (changed)
            QCOMPARE(proxy->calls.last(), u"clean"_qs);
        QCOMPARE(proxy->desktop, userSetting);
        QVERIFY(!connection->launcher().isRunning());
        // The proxy is cleaned while the core still answers, never after it was stopped, and
        // the record stays as long as the core runs.
        QVERIFY(!proxy->coreRanAtClean.contains(false));
        // An empty list passes this check and the one above, so rows without a clean-up need no
        // special case.
        QVERIFY(!proxy->recordWhileCoreRan.contains(false));
    }

private slots:
    // Runs once, before the first init(): it installs the fake core and a placeholder data file
    // under the keys where the launcher looks for the real assets.
    void initTestCase()
    {
        QFile core(QStringLiteral(FAKE_CORE));
        QVERIFY(core.open(QIODevice::ReadOnly));
        Assets::setRoot(scratch.filePath(u"assets"_qs));
        for (const QString &key : {CoreLauncher::coreAssetKey(), CoreLauncher::kGeositeKey}) {
            QDir().mkpath(QFileInfo(Assets::path(key)).path());
            QFile f(Assets::path(key));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // readAll() empties the file, which suffices because just one of the two keys takes
            // the core's bytes.
            f.write(key == CoreLauncher::kGeositeKey ? QByteArray("geosite") : core.readAll());
        }
        QDir().mkpath(scratch.filePath(u"tmp"_qs));
    }
    void init()
    {
        // Any warning fails the row, whatever its text. The rule lasts for one test function run,
        // so it is set again before each.
        QTest::failOnWarning(QRegularExpression(u".*"_qs));
        fake = FakeService::serveClient();
        // Options and choices a former row stored would otherwise steer this one, for example the
        // transparent mode switched on by its own test.
        QSettings(u"Vorlune"_qs, u"VorluneVPN"_qs).clear();
        Assets::setRoot(scratch.filePath(u"assets"_qs)); // a row that failed half-way may have moved it
        Overlay::instance().dismiss();
        // Removed before the connection is made, so that a row which broke off leaves no PID or
        // proxy setting behind for the next one.
        ConnectionRecord::remove();
        makeConnection();
    }
    void cleanup()
    {
        // Same order as in makeConnection(): the screen and the presenter go before the connection
        // they use.
        state.reset();
        presenter.reset();
        connection.reset(); // ends cores still running
        // Asked after the teardown, so that a request caused by it is covered as well.
        QVERIFY2(fake->problems().isEmpty(), qPrintable(fake->problems()));
    }

    void noLineChosen()
    {
        // No line id is stored in this row, so the press has to end at the notice, before any
        // request.
        state->pressBtn();
        QCOMPARE(Overlay::instance().kind(), Overlay::Info);
        QCOMPARE(Overlay::instance().text(), u"请先选择加速线路！"_qs);
        // An absent request can only be shown by waiting: 50 ms give a wrongly sent one time to
        // arrive.
        QTest::qWait(50);
        QVERIFY(fake->requests.isEmpty());
        QVERIFY(!state->isConnected());
    }

    void modeTwoPathAndFreshStateInModeOne()
    {
        UiRecorder ui;
        state->selectV2rayTypeOptions();
        QCOMPARE(ui.dialogs.size(), 1);
        QCOMPARE(ui.dialogs[0].title, u"请选择加速类型"_qs);
        QCOMPARE(ui.dialogs[0].options, (QStringList{u"智能代理"_qs, u"全局代理"_qs}));
        // The answer is the option's index counted from 0, while modes count from 1: index 1, the
        // second option, gives mode 2.
        Dialogs::instance().respond(ui.dialogs[0].id, 1);
        QTRY_COMPARE(state->v2rayType(), 2);

        QivCommon::setStorage(QString::fromLatin1(kDefLineIdKey), u"17"_qs);
        // The expected path leaves out the base address's /ssr prefix, which the recorded target
        // further down includes.
        fake->expect("GET", u"/ssr-line/v2rayConfig/17/2"_qs, FakeService::envelope(500, u"线路不存在"_qs));
        state->pressBtn();
        // Compared without waiting: the busy text is up when pressBtn() returns, and the service's
        // own message replaces it once the answer is in.
        QCOMPARE(Overlay::instance().text(), u"正在获取线路信息中..."_qs);
        QTRY_COMPARE(Overlay::instance().text(), u"线路不存在"_qs);
        QCOMPARE(fake->requests[0].target, QByteArray("/ssr/ssr-line/v2rayConfig/17/2"));

        state = std::make_unique<MyHomePageState>(); // a new home screen asks for mode 1 again
        QCOMPARE(state->v2rayType(), 1);
    }

    // The transparent mode asked for where its system parts are missing (no helper, or a core
    // launcher without its group): the connect goes on without it and says so once.
    void transparentModeWithoutItsParts_data()
    {
        // Tells whether a helper program exists. With one present, the lacking piece is the
        // launcher, which then has to lead to the same notice.
        QTest::addColumn<bool>("helper");
        QTest::newRow("no helper") << false;
        QTest::newRow("a launcher that is not set-group-ID") << true;
    }
    void transparentModeWithoutItsParts()
    {
        QFETCH(bool, helper);
        // Stored before the connect, as the mode is an option of the user's settings and not an
        // argument of the call.
        QSettings(u"Vorlune"_qs, u"VorluneVPN"_qs).setValue(QString::fromLatin1(TransparentRules::kOptionKey), true);
        // /bin/true exists and can be run, so the second row gets past the missing helper;
        // /bin/env as the launcher runs too but does not have the set-group-ID bit.
        qputenv("VORLUNE_TRANSPARENT_HELPER", helper ? "/bin/true" : "/nonexistent/vorlune-transparent");
        qputenv("VORLUNE_CORE_GROUP_LAUNCHER", "/bin/env");
        // A failed check leaves the function early. The guard still removes the variables, which
        // belong to the whole process and would reach the later rows.
        auto restore = qScopeGuard([] {
            qunsetenv("VORLUNE_TRANSPARENT_HELPER");
            qunsetenv("VORLUNE_CORE_GROUP_LAUNCHER");
        });
        // Attached before the connect, because the report comes while the connection is being
        // made.
        QSignalSpy degraded(connection.get(), &Connection::degraded);
        CONNECT_RUNNING();
        QCOMPARE(degraded.size(), 1);
        const auto why = degraded.at(0).at(0).value<Failure>();
        QCOMPARE(FailureText::notice(why), u"无法开启透明代理：透明代理组件未安装，请重新安装软件包"_qs);
        QVERIFY(!connection->transparent());
        QVERIFY(!connection->transparentRules().active());
        QCOMPARE(connection->core()->program(), connection->launcher().corePath()); // not through the launcher
        // The ordinary system proxy is what takes over when the transparent mode is not available.
        QVERIFY(proxy->calls.contains(QStringLiteral("enable 127.0.0.1:%1").arg(port)));
        // No table in the record means that a later recovery has no firewall rules to take down
        // for this connection.
        QVERIFY(!ConnectionRecord::load()->transparentTable.size());
        const QPointer<QProcess> core = connection->core();
        bool off = false;
        // The flag takes the callback's value, so a disconnect that answers false keeps the wait
        // below going until it times out.
        connection->closeVpn([&](bool ok) { off = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(off, kBound);
        verifyAllClean(core);
    }

    // The connection outlives the screen: a home screen made after a re-login shows the mode
    // the running connection was made with; once that connection is off, it asks for the smart
    // mode, as every new home screen does.
    void aNewScreenShowsTheRunningMode()
    {
        UiRecorder ui;
        state->selectV2rayTypeOptions();
        Dialogs::instance().respond(ui.dialogs.at(0).id, 1);
        QTRY_COMPARE(state->v2rayType(), 2);
        QivCommon::setStorage(QString::fromLatin1(kDefLineIdKey), u"17"_qs);
        answerConfig(u"/ssr-line/v2rayConfig/17/2"_qs, listeningCore());
        state->pressBtn();
        QTRY_COMPARE_WITH_TIMEOUT(connection->phase(), Connection::Phase::On, kBound);

        // The old page is gone and the new one has never been told a mode, so the 2 can only come
        // from the running connection.
        state = std::make_unique<MyHomePageState>();
        QCOMPARE(state->v2rayType(), 2);
        bool off = false;
        state->closeVpn([&](bool ok) { off = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(off, kBound);
        // Still the same page object: the switch back to mode 1 happens when the connection ends,
        // not only when a page is made.
        QCOMPARE(state->v2rayType(), 1);
        // Mode 1 in the path is the proof that the reset reached the request and not just the
        // display.
        answerConfig(u"/ssr-line/v2rayConfig/17/1"_qs, listeningCore());
        state->pressBtn();
        QTRY_COMPARE_WITH_TIMEOUT(connection->phase(), Connection::Phase::On, kBound);
        QCOMPARE(connection->mode(), 1);
        bool offAgain = false;
        state->closeVpn([&](bool ok) { offAgain = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(offAgain, kBound);
        state = std::make_unique<MyHomePageState>(); // nothing runs: mode 1 as ever
        QCOMPARE(state->v2rayType(), 1);
    }

    void refusedAnswers_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("notice");
        QTest::addColumn<bool>("toLogin");
        // 401 and 440 both lead to the login screen; 500 and 403 stay on the page and differ only
        // in the kind of notice.
        QTest::newRow("401") << 401 << int(Overlay::Info) << true;
        QTest::newRow("440") << 440 << int(Overlay::Info) << true;
        QTest::newRow("500") << 500 << int(Overlay::Info) << false;
        QTest::newRow("403") << 403 << int(Overlay::Error) << false;
    }
    void refusedAnswers()
    {
        QFETCH(int, code);
        // The overlay's kind travels as an int, so the enum needs no metatype declaration for the
        // data column.
        QFETCH(int, notice);
        QFETCH(bool, toLogin);
        UiRecorder ui;
        QivCommon::setStorage(QString::fromLatin1(kDefLineIdKey), u"3"_qs);
        fake->expect("GET", u"/ssr-line/v2rayConfig/3/1"_qs, FakeService::envelope(code, u"refused"_qs));
        state->pressBtn();
        QTRY_COMPARE(int(Overlay::instance().kind()), notice);
        QVERIFY(!state->isConnected());
        // A refused configuration must not touch the desktop: the proxy is neither set nor
        // cleaned.
        QVERIFY(proxy->calls.isEmpty());
        QCOMPARE(!ui.navigations.isEmpty(), toLogin);
    }

    void transportFailure()
    {
        QivCommon::setStorage(QString::fromLatin1(kDefLineIdKey), u"3"_qs);
        // Nothing is expected to listen on port 1 of the loopback address, so the request fails in
        // transport, without an answer or a code from the service.
        HttpUtils::instance().setBaseUrl(u"http://127.0.0.1:1/ssr"_qs);
        state->pressBtn();
        QTRY_COMPARE(Overlay::instance().kind(), Overlay::Error);
        QCOMPARE(Overlay::instance().text(), u"未知错误"_qs);
        QVERIFY(!state->isConnected());
    }

    // The plain round trip: connect, look at what a killed client would leave, disconnect, and
    // make sure that nothing remains and no failure is reported for a core we stopped ourselves.
    void connectThenDisconnect()
    {
        LogCapture log;
        QivCommon::setStorage(QString::fromLatin1(kDefLineIdKey), u"17"_qs);
        answerConfig(u"/ssr-line/v2rayConfig/17/1"_qs, listeningCore());
        state->pressBtn();
        QTRY_VERIFY_WITH_TIMEOUT(state->isConnected(), kBound);
        QTRY_COMPARE_WITH_TIMEOUT(connection->phase(), Connection::Phase::On, kBound);
        QCOMPARE(fake->requests.size(), 1);
        QCOMPARE(proxy->calls, QStringList{QStringLiteral("enable 127.0.0.1:%1").arg(port)});
        QPointer<QProcess> core = state->ssProcess();
        QVERIFY(core);
        // what a killed client would have to undo
        const auto record = ConnectionRecord::load();
        QVERIFY(record);
        QVERIFY(record->proxyApplied);
        // The PID alone could belong to another program after a crash, so the path is recorded
        // next to it for the recovery to compare.
        QCOMPARE(record->corePid, core->processId());
        QCOMPARE(record->corePath, connection->launcher().corePath());

        QElapsedTimer clock;
        // Started before the press, so the measured time covers the whole delay and the lower
        // bound below cannot fail by rounding at the start.
        clock.start();
        state->pressBtn();
        QCOMPARE(Overlay::instance().kind(), Overlay::Busy);
        QCOMPARE(Overlay::instance().text(), u"正在清除缓存..."_qs);
        QCOMPARE(proxy->calls.last(), u"clean"_qs); // started at once, not awaited
        state->pressBtn(); // while disconnecting: ignored
        // The connected look stays through the delay. A page that dropped it at the press would
        // offer to connect while the old core still runs.
        QVERIFY(state->isConnected());
        QTRY_VERIFY_WITH_TIMEOUT(!state->isConnected(), kBound);
        QVERIFY(clock.elapsed() >= Connection::kDisconnectDelayMs);
        QVERIFY(log.contains(u"kill v2ray flag >>>>>>>>>>>>>>>>>>>>>true"_qs));
        QCOMPARE(Overlay::instance().kind(), Overlay::None);
        verifyAllClean(core);
        // The stopped core's exit may be reported late; the wait gives it time to raise a notice,
        // which must not happen.
        QTest::qWait(100);
        QCOMPARE(Overlay::instance().kind(), Overlay::None); // a core we stopped is no failure
    }

    void modeSheetRefusedWhileConnected()
    {
        // The page refuses the change itself while connected: no sheet opens, and a text tells the
        // user to disconnect first.
        CONNECT_RUNNING();
        UiRecorder ui;
        state->selectV2rayTypeOptions();
        QVERIFY(ui.dialogs.isEmpty());
        QCOMPARE(Overlay::instance().text(), u"请先关闭加速后切换模式"_qs);
    }

    // Whatever fails after the configuration came, the connected look goes, the proxy is cleaned
    // after its enable step (never before it), the core is stopped and the user is told why.
    void failures_data()
    {
        // A keyword that failures() turns into a configuration, an asset folder, a busy port or a
        // failing proxy. A new row needs a branch there, otherwise it connects with a working
        // core.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("notice"); // %1: the SOCKS port, %2: our PID
        QTest::newRow("core exits by itself") << u"exit 23"_qs << u"加速器核心已停止运行（退出码 23）"_qs;
        QTest::newRow("core asset missing") << u"no core"_qs << u"找不到加速器核心"_qs;
        QTest::newRow("configuration not a text") << u"no configuration"_qs << u"服务器未返回线路配置"_qs;
        QTest::newRow("proxy enable fails") << u"enable fails"_qs << u"无法设置系统代理"_qs;
        QTest::newRow("listener never answers") << u"no listener"_qs << u"加速器核心未在端口 %1 上响应"_qs;
        QTest::newRow("port held by another program") << u"port taken"_qs << u"端口 %1 已被 tst_home（PID %2）占用"_qs;
        QTest::newRow("listen given twice") << u"listen twice"_qs << u"线路配置格式错误"_qs;
    }
    // Each fault is prepared before the press, then the row follows the page from the connected
    // look to its end, and compares the notice, the recorded failure and the proxy's calls.
    void failures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, notice);
        LogCapture log;
        QivCommon::setStorage(QString::fromLatin1(kDefLineIdKey), u"5"_qs);
        const QString path = u"/ssr-line/v2rayConfig/5/1"_qs;
        if (fault == u"no configuration")
            fake->expect("GET", path, FakeService::envelope(200, {}, QJsonObject{{u"a"_qs, 1}}));
        else if (fault == u"exit 23")
            answerConfig(path, fakeCoreConfig({{u"exit"_qs, 23}}));
        else if (fault == u"no listener")
            answerConfig(path, fakeCoreConfig({{u"hang"_qs, true}}));
        else if (fault == u"listen twice")
            answerConfig(path, uR"({"hang":true,"inbounds":[{"listen":"127.0.0.1","Listen":"0.0.0.0"}]})"_qs);
        else
            answerConfig(path, listeningCore());
        // The real root is put back as soon as the failure has shown, since the checks after it no
        // longer depend on the assets.
        const QString root = scratch.filePath(u"assets"_qs);
        if (fault == u"no core")
            Assets::setRoot(scratch.filePath(u"empty"_qs));
        proxy->enableOk = fault != u"enable fails";
        // Declared outside the branch so that it holds the port until the row ends. The holder is
        // this test process itself, which is why the notice names tst_home and our own PID.
        QTcpServer taken;
        if (fault == u"port taken")
            QVERIFY(taken.listen(QHostAddress::LocalHost, port));
        // Caught from the launcher's signal, because after a failure the page no longer offers the
        // process. It stays null in rows where no core gets started.
        QPointer<QProcess> core;
        connect(&connection->launcher(), &CoreLauncher::started, this, [&](QProcess *p) { core = p; });

        // Each change is recorded, because a fast fault may take the connected look away again
        // between two polls of the wait.
        QList<bool> looks; // the connected look comes as soon as the configuration is in
        connect(state.get(), &MyHomePageState::changed, this, [&] { looks << state->isConnected(); });
        state->pressBtn();
        QTRY_VERIFY_WITH_TIMEOUT(looks.contains(true), kBound);
        QTRY_VERIFY_WITH_TIMEOUT(!state->isConnected(), kBound);
        Assets::setRoot(root);
        QCOMPARE(Overlay::instance().kind(), Overlay::Error);
        // replace() and not arg(): most of the notices have no placeholder, and arg() would print
        // a warning for them, which fails the row.
        QCOMPARE(Overlay::instance().text(), QString(notice).replace(u"%1"_qs, QString::number(port))
                                                 .replace(u"%2"_qs, QString::number(QCoreApplication::applicationPid())));
        QVERIFY(log.indexOf(u"Connection failed: "_qs) >= 0);
        QVERIFY(connection->lastFailure());
        QCOMPARE(FailureText::notice(*connection->lastFailure()), Overlay::instance().text());
        // The notice comes before the end: the page drops its look while the clean-up is still
        // going on, so the phase is waited for separately.
        QTRY_COMPARE_WITH_TIMEOUT(connection->phase(), Connection::Phase::Off, kBound);
        // The system proxy is pointed at the core only once the core answers.
        if (fault == u"enable fails")
            QCOMPARE(proxy->calls, (QStringList{QStringLiteral("enable 127.0.0.1:%1").arg(port), u"clean"_qs}));
        else
            QCOMPARE(proxy->calls, QStringList{});
        verifyAllClean(core);
        QCOMPARE(connection->phase(), Connection::Phase::Off); // the next press connects again
    }

    // The connection's transitions: from a state, one event → the state it settles in, what the
    // desktop's proxy was asked meanwhile, whether a core of ours runs and whether the record is
    // on disk. Events a state does not take leave it as it is.
    void transitions_data()
    {
        using S = Connection::Phase;
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("event");
        QTest::addColumn<S>("to");
        // Counts from the event on. A row that starts from a running connection therefore lists no
        // enable, though one was made on the way there.
        QTest::addColumn<QStringList>("proxyCalls"); // asked after the event
        QTest::addColumn<bool>("coreRuns");
        QTest::addColumn<QString>("notice"); // the overlay at the end, if any
        const QStringList none, clean{u"clean"_qs};
        QTest::newRow("off, disconnect: nothing to stop") << "off" << "close" << S::Off << none << false << QString();
        QTest::newRow("fetching, press: cancelled") << "fetching" << "press" << S::Off << none << false << QString();
        QTest::newRow("fetching, disconnect: not taken") << "fetching" << "close" << S::Fetching << none << false << QString();
        QTest::newRow("starting, press: disconnects, nothing to clean yet") << "starting" << "press" << S::Off << none << false << QString();
        QTest::newRow("on, core exits: started again") << "on" << "core exits" << S::On << none << true << u"已恢复连接"_qs;
        QTest::newRow("on, core goes silent: started again") << "on" << "core silent" << S::On << none << true << u"已恢复连接"_qs;
        QTest::newRow("on, resume with the core answering: nothing") << "on" << "check" << S::On << none << true << QString();
        // The proxy stays set through a reconnect and is cleaned only when the tries are given up,
        // so rows that come back to On expect no call.
        QTest::newRow("reconnecting, restarts fail: tries used up") << "reconnecting" << "restarts fail" << S::Off << clean << false << u"找不到加速器核心"_qs;
        QTest::newRow("reconnecting, a stranger takes the port: ends at once") << "reconnecting" << "port taken" << S::Off << clean << false
                                                                               << u"端口 %1 已被 tst_home（PID %2）占用"_qs;
        QTest::newRow("reconnecting, press: disconnects") << "reconnecting" << "press" << S::Off << clean << false << QString();
        QTest::newRow("reconnecting, the run ends") << "reconnecting" << "shutdown" << S::Ending << clean << false << QString();
        // The long retry delay keeps this row in place: with no core running, the check has
        // nothing to look at and must not start a try of its own.
        QTest::newRow("reconnecting, check: not taken") << "reconnecting" << "check" << S::Reconnecting << none << false << QString();
    }
    // Three steps: bring the connection into the state "from", send one event, then compare where
    // it settles. What was true before the event is noted in between, so that only its effects are
    // judged.
    void transitions()
    {
        QFETCH(QString, from);
        QFETCH(QString, event);
        QFETCH(Connection::Phase, to);
        QFETCH(QStringList, proxyCalls);
        QFETCH(bool, coreRuns);
        QFETCH(QString, notice);
        using S = Connection::Phase;
        const QString root = scratch.filePath(u"assets"_qs);
        QTcpServer silent, stranger;
        QivCommon::setStorage(QString::fromLatin1(kDefLineIdKey), u"17"_qs);
        if (from == u"fetching") {
            QVERIFY(silent.listen(QHostAddress::LocalHost));
            HttpUtils::instance().setBaseUrl(QStringLiteral("http://127.0.0.1:%1/ssr").arg(silent.serverPort()));
            state->pressBtn();
            // The pending connection shows that the request really is under way;
            // waitForNewConnection() also lets the server take it up.
            QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections() || silent.waitForNewConnection(100), kBound);
        } else if (from == u"starting") {
            // This core runs but does not listen, so the connection keeps probing and stays in the
            // starting phase until the event comes.
            answerConfig(u"/ssr-line/v2rayConfig/17/1"_qs, fakeCoreConfig({{u"hang"_qs, true}}));
            state->pressBtn();
            QTRY_VERIFY_WITH_TIMEOUT(connection->core(), kBound);
        } else if (from != u"off") {
            CONNECT_RUNNING();
        }
        if (from == u"reconnecting") {
            // Half a second leaves time to spoil the restart before the first try. A minute lies
            // beyond every wait here, so in the other rows no try interferes with the event.
            connection->setRetryDelays(event == u"restarts fail" || event == u"port taken" ? 500 : 60000);
            // Killed from outside, which the connection sees as an unexpected end and not as its
            // own stop.
            QCOMPARE(::kill(pid_t(connection->core()->processId()), SIGKILL), 0);
            QTRY_COMPARE_WITH_TIMEOUT(connection->phase(), S::Reconnecting, kBound);
        }
        QCOMPARE(connection->phase(), from == u"off" ? S::Off : from == u"fetching" ? S::Fetching
                                    : from == u"starting" ? S::Starting : from == u"on" ? S::On : S::Reconnecting);
        const QStringList before = proxy->calls;
        // 0 when no core runs. The rows that use it for a signal start from On, where it is a real
        // PID; kill() with 0 would reach our own process group.
        const qint64 firstPid = connection->core() ? connection->core()->processId() : 0;
        QSignalSpy restored(connection.get(), &Connection::restored);
        LogCapture log;
        bool ended = false;
        // Empty means not answered yet, which a plain bool could not tell from an answer of false.
        std::optional<bool> result; // of a disconnect, which may answer a second later

        if (event == u"press") {
            state->pressBtn();
        } else if (event == u"close") {
            connection->closeVpn([&](bool ok) { result = ok; });
            // While the configuration is fetched there is no connection to close: the callback
            // gets false before closeVpn() returns.
            if (from == u"fetching")
                QCOMPARE(result, std::optional<bool>(false)); // at once
        } else if (event == u"core exits") {
            connection->setRetryDelays(10);
            QCOMPARE(::kill(pid_t(firstPid), SIGKILL), 0);
        } else if (event == u"core silent") {
            connection->setRetryDelays(10);
            // A stopped process still exists and reports no exit, so nothing but the check can
            // notice that it has gone silent.
            QCOMPARE(::kill(pid_t(firstPid), SIGSTOP), 0);
            connection->checkCore();
        } else if (event == u"check") {
            connection->checkCore();
        } else if (event == u"restarts fail") {
            // With no core to be found there, each try fails in the same way until the budget of
            // five is used up.
            Assets::setRoot(scratch.filePath(u"empty"_qs)); // before the first try, 0.5 s on
            // Applies to the tries after the first, whose 500 ms wait is running already, so the
            // whole budget is used up quickly.
            connection->setRetryDelays(10);
        } else if (event == u"port taken") {
            // Before the next try, 0.5 s on. The connection holds the port while the core is
            // away: no plain listener gets it; only a program of this same user sharing it
            // (SO_REUSEPORT, as the core does), which is not our core.
            QVERIFY(!stranger.listen(QHostAddress::LocalHost, port));
            // A shared socket of the same user can join the port, and it belongs to this process,
            // so the next try finds a holder that is not the core.
            QVERIFY(stranger.setSocketDescriptor(PortOwner::sharedSocket(port, true)));
        } else if (event == u"shutdown") {
            connection->shutdown([&] { ended = true; });
        }

        // A check of a healthy core restores nothing, so only the restart rows wait for the
        // signal. Waiting matters as the phase may still be On just after the event.
        if (to == S::On && event != u"check")
            QTRY_COMPARE_WITH_TIMEOUT(restored.count(), 1, kBound);
        if (to == S::Ending)
            QTRY_VERIFY_WITH_TIMEOUT(ended, kBound);
        // Reached once is not enough: the phase is compared again after a pause, to catch a
        // connection that moves on by itself.
        QTRY_COMPARE_WITH_TIMEOUT(connection->phase(), to, kBound);
        QTest::qWait(50); // nothing more comes
        QCOMPARE(connection->phase(), to);
        Assets::setRoot(root);
        // mid() cuts off the calls made before the event. From On, for example, the enable at
        // index 0 is skipped and the rest has to match.
        QCOMPARE(proxy->calls.mid(before.size()), proxyCalls);
        QTRY_COMPARE_WITH_TIMEOUT(connection->launcher().isRunning(), coreRuns, kBound);
        if (to == S::On && event != u"check") {
            // A different PID proves a new process; the phase alone would also be On if nothing
            // had been done.
            QVERIFY(connection->core()->processId() != firstPid);
            QTRY_COMPARE(ConnectionRecord::load()->corePid, qint64(connection->core()->processId())); // the record follows the new core
            ::kill(pid_t(firstPid), SIGKILL); // the stopped one, if it is still there
        }
        // The record exists exactly where something could still need undoing: while the proxy is
        // set, with or without a core.
        QCOMPARE(QFile::exists(ConnectionRecord::path()), to == S::On || to == S::Reconnecting);
        // The whole budget is spent before giving up; a stranger on the port gets no second try.
        auto tries = [&] {
            return std::count_if(log.lines.cbegin(), log.lines.cend(),
                                 [](const QString &l) { return l.startsWith(u"Starting the core again"_qs); });
        };
        if (event == u"restarts fail") {
            // Together with the 10 ms delays this is the full count: five starts are logged, then
            // the line that gives up.
            QCOMPARE(tries(), 5);
            QVERIFY(log.contains(u"The core did not come back after 5 tries"_qs));
        } else if (event == u"port taken") {
            // The first try discovers the stranger and ends the connection; another start logged
            // would mean that it was treated like a passing fault.
            QCOMPARE(tries(), 1);
        }
        if (!notice.isEmpty())
            QCOMPARE(Overlay::instance().text(), QString(notice).replace(u"%1"_qs, QString::number(port))
                                                     .replace(u"%2"_qs, QString::number(QCoreApplication::applicationPid())));
    }

    // The connection reports and never presents: without a presenter nothing shows, and its
    // state, line and failure say all there is.
    // After a resume the core is checked: logind's PrepareForSleep(false) on the system bus (a
    // stand-in on a private bus) finds the core silent and starts it again.
    void resumeChecksTheCore()
    {
        QProcess bus;
        // A bus of its own keeps the machine's real logind out of the test. The daemon prints its
        // address as its first line, and that is read below.
        bus.start(u"dbus-daemon"_qs, {u"--session"_qs, u"--nofork"_qs, u"--print-address"_qs});
        QVERIFY(bus.waitForReadyRead(5000));
        const QString address = QString::fromLatin1(bus.readLine().trimmed());
        // Made before the watch below, so it runs after the watch is destroyed: the named
        // connections close first, then the daemon they talk to is killed.
        auto cleanup = qScopeGuard([&] {
            QDBusConnection::disconnectFromBus(u"logind"_qs);
            QDBusConnection::disconnectFromBus(u"watch"_qs);
            bus.kill();
            bus.waitForFinished();
        });
        // Plays logind by owning its name on the private bus, while the watch listens over a
        // second connection, as a separate program would.
        QDBusConnection logind = QDBusConnection::connectToBus(address, u"logind"_qs);
        QVERIFY(logind.registerService(u"org.freedesktop.login1"_qs));
        WakeWatch wake(QDBusConnection::connectToBus(address, u"watch"_qs));
        // Wires the two together by hand, so the row covers the path from the signal to the
        // restart.
        connect(&wake, &WakeWatch::checkDue, connection.get(), &Connection::checkCore);
        CONNECT_RUNNING();
        connection->setRetryDelays(10);
        const qint64 first = connection->core()->processId();
        QSignalSpy restored(connection.get(), &Connection::restored);
        // True announces the sleep and false the wake-up, as logind's signal does; only the second
        // may lead to a check.
        auto sleep = [&](bool sleeping) {
            QDBusMessage signal = QDBusMessage::createSignal(u"/org/freedesktop/login1"_qs, u"org.freedesktop.login1.Manager"_qs,
                                                             u"PrepareForSleep"_qs);
            signal << sleeping;
            QVERIFY(logind.send(signal));
        };
        sleep(true);
        QCOMPARE(::kill(pid_t(first), SIGSTOP), 0); // the machine sleeps: the core answers nothing
        QTest::qWait(100);
        QCOMPARE(connection->phase(), Connection::Phase::On); // going to sleep checks nothing
        sleep(false);
        // The restart is the visible effect of the check: a stopped core reports no exit, so
        // without the resume signal nothing would have started a new one.
        QTRY_COMPARE_WITH_TIMEOUT(restored.count(), 1, kBound);
        QCOMPARE(connection->phase(), Connection::Phase::On);
        QVERIFY(connection->core()->processId() != first);
        // The desktop points at the same port before and after, so the restart needs neither a
        // clean-up nor a second enable.
        QCOMPARE(proxy->calls, QStringList{QStringLiteral("enable 127.0.0.1:%1").arg(port)}); // never cleaned meanwhile
        ::kill(pid_t(first), SIGKILL);
    }

    void reportsWithoutPresenting()
    {
        // With the presenter gone, whatever reaches the overlay would have to come from the
        // connection or the page.
        presenter.reset();
        QList<Connection::State> states;
        QList<Failure> failures;
        // The state is read at each signal, so the list holds what a listener sees at that moment.
        // As the whole list is compared, a repeated or skipped signal fails too.
        connect(connection.get(), &Connection::changed, this, [&] { states << connection->state(); });
        connect(connection.get(), &Connection::failed, this, [&](const Failure &f) { failures << f; });
        QivCommon::setStorage(QString::fromLatin1(kDefLineIdKey), u"5"_qs);
        answerConfig(u"/ssr-line/v2rayConfig/5/1"_qs, fakeCoreConfig({{u"exit"_qs, 23}}));
        state->pressBtn();
        QTRY_COMPARE_WITH_TIMEOUT(connection->phase(), Connection::Phase::Off, kBound);
        using S = Connection::State;
        QCOMPARE(states, (QList<S>{S::Fetching, S::Launching, S::Probing, S::Failing, S::Off}));
        QCOMPARE(connection->lineId(), u"5"_qs);
        QCOMPARE(failures.size(), 1);
        QCOMPARE(FailureText::notice(failures[0]), u"加速器核心已停止运行（退出码 23）"_qs);
        // The detail is the log's English wording, kept apart from the Chinese notice that
        // FailureText makes of the same failure.
        QCOMPARE(failures[0].detail, u"the V2Ray core stopped with exit code 23"_qs);
        QCOMPARE(Overlay::instance().kind(), Overlay::None);
    }

    void disconnectWithoutCore()
    {
        LogCapture log;
        bool finished = false;
        // Closing with nothing running still answers true, so a caller that waits for the answer
        // before it quits is not left hanging; the log's flag says false, as no core was there.
        state->closeVpn([&](bool ok) { finished = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(finished, kBound);
        QVERIFY(log.contains(u"kill v2ray flag >>>>>>>>>>>>>>>>>>>>>false"_qs));
    }

    // Every way the run or the screen ends leaves nothing on: the proxy cleaned exactly once, no
    // core, no record, and a home screen made later sees the connection as it is.
    void endings_data()
    {
        // A keyword chosen by endings(). The last branch there takes whatever is not named before
        // it, which is the disconnect followed by a shutdown.
        QTest::addColumn<QString>("ending");
        QTest::newRow("the run ends (SIGTERM, quit)") << u"shutdown"_qs;
        QTest::newRow("logout, then the run ends") << u"logout, shutdown"_qs;
        QTest::newRow("logout, login, close from the new home screen") << u"second screen closes"_qs;
        QTest::newRow("disconnect, screen disposed within 1 s") << u"disconnect, dispose"_qs;
        QTest::newRow("disconnect, then the run ends at once") << u"disconnect, shutdown"_qs;
        QTest::newRow("the run ends without its event loop (display gone)") << u"end now"_qs;
    }
    // Each branch ends a running connection in its own way and sets "ended" when that way is
    // complete; the common check follows at the bottom.
    void endings()
    {
        QFETCH(QString, ending);
        CONNECT_RUNNING();
        QPointer<QProcess> core = state->ssProcess();
        bool ended = false;
        auto shutdown = [&] { connection->shutdown([&] { ended = true; }); };
        if (ending == u"shutdown") {
            shutdown();
        } else if (ending == u"logout, shutdown") {
            // The page is disposed and deleted as on a logout, while the connection goes on. The
            // shutdown afterwards still has to find and end it.
            state->dispose();
            state.reset();
            shutdown();
        } else if (ending == u"second screen closes") {
            state->dispose();
            state = std::make_unique<MyHomePageState>();
            // This page has never been pressed, so the connected look comes from the connection.
            QVERIFY(state->isConnected()); // "断开" on the new screen
            UiRecorder ui;
            state->initState();
            fake->expect("GET", u"/app/version"_qs, FakeService::envelope(200, {}, QJsonObject{{u"version"_qs, u"1.0.3"_qs}}));
            // Stands in for the application: once the page has finished the disconnect and lets
            // the window go, the run is ended.
            connect(&WindowManager::instance(), &WindowManager::destroyRequested, this, shutdown);
            // False means that the window may not close yet: the user is asked first, and the
            // disconnect has to run before the request to destroy it.
            QVERIFY(!WindowManager::instance().requestClose());
            QTRY_COMPARE(ui.dialogs.size(), 1);
            Dialogs::instance().respond(ui.dialogs[0].id, 1);
            QTRY_COMPARE(Overlay::instance().text(), u"正在清除缓存..."_qs);
            QTRY_VERIFY_WITH_TIMEOUT(ended, kBound);
            // The slot refers to local variables of this function and the window manager outlives
            // it, so the link is cut before they go.
            WindowManager::instance().disconnect(this);
            state->dispose();
        } else if (ending == u"end now") {
            LogCapture log;
            // Everything has to be done when the call returns. That is why the next checks do not
            // wait, unlike those of the other endings.
            connection->endNow();
            QVERIFY(log.contains(u"The run ends without its event loop: cleaning up at once"_qs));
            QVERIFY(!running(core)); // at once, not later
            QVERIFY(!QFile::exists(ConnectionRecord::path()));
            ended = true;
        } else if (ending == u"disconnect, dispose") {
            state->pressBtn();
            // The page goes before the disconnect delay is over. The connection has to finish on
            // its own, without the page that asked for it.
            state.reset();
            QTRY_COMPARE_WITH_TIMEOUT(connection->phase(), Connection::Phase::Off, kBound);
            ended = true;
        } else {
            // The shutdown meets a disconnect already in progress. The proxy must still be cleaned
            // once and not a second time, which verifyAllClean() counts.
            state->pressBtn();
            shutdown();
        }
        QTRY_VERIFY_WITH_TIMEOUT(ended, kBound);
        verifyAllClean(core);
    }

    // The run may end at any moment of a connect: it always ends with the user's setting back,
    // no core and no record.
    void shutdownInEachState_data()
    {
        // Names the phase in which the shutdown is called. The four moments differ in what exists
        // by then: no core, a silent core, a running enable step, a clean-up.
        QTest::addColumn<QString>("moment");
        QTest::newRow("fetching") << u"fetching"_qs;
        QTest::newRow("core started, not answering yet") << u"starting"_qs;
        QTest::newRow("enable step running") << u"enabling"_qs;
        QTest::newRow("failing") << u"failing"_qs;
    }
    void shutdownInEachState()
    {
        QFETCH(QString, moment);
        // Different from the fake's default of "none", so that a reset to a default cannot pass
        // for the user's setting brought back.
        const QVariantMap user{{u"mode"_qs, u"auto"_qs}};
        proxy->desktop = user;
        QTcpServer silent;
        QivCommon::setStorage(QString::fromLatin1(kDefLineIdKey), u"17"_qs);
        if (moment == u"fetching") {
            QVERIFY(silent.listen(QHostAddress::LocalHost));
            HttpUtils::instance().setBaseUrl(QStringLiteral("http://127.0.0.1:%1/ssr").arg(silent.serverPort()));
        } else {
            answerConfig(u"/ssr-line/v2rayConfig/17/1"_qs,
                         moment == u"starting" ? fakeCoreConfig({{u"hang"_qs, true}}) : listeningCore());
        }
        // One and a half seconds leave the enable step unanswered when the shutdown comes; its
        // late answer must not leave the proxy on.
        proxy->enableMs = moment == u"enabling" ? 1500 : 50;
        proxy->enableOk = moment != u"failing";
        QPointer<QProcess> core;
        connect(&connection->launcher(), &CoreLauncher::started, this, [&](QProcess *p) { core = p; });
        bool ended = false;
        auto shutdown = [&] { connection->shutdown([&] { ended = true; }); };
        // Turned true at the first sight of the failing phase, so the shutdown is asked for once
        // even if more changes arrive in it.
        bool failing = false; // the failure's clean-up takes a moment only: end the run within it
        // Queued, so the shutdown starts from the event loop and not from within the connection's
        // own signal. The phase is read on delivery, and the fake's 20 ms clean-up keeps it at
        // Failing long enough.
        connect(connection.get(), &Connection::changed, this, [&] {
            if (connection->phase() == Connection::Phase::Failing && !std::exchange(failing, true))
                shutdown();
        }, Qt::QueuedConnection);
        state->pressBtn();
        if (moment == u"fetching")
            QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections() || silent.waitForNewConnection(100), kBound);
        else if (moment == u"starting")
            QTRY_VERIFY_WITH_TIMEOUT(core, kBound);
        else if (moment == u"enabling")
            QTRY_COMPARE_WITH_TIMEOUT(proxy->calls.size(), 1, kBound);
        // In the failing row the handler above has this task; a call here would come before the
        // failure and test another moment.
        if (moment != u"failing")
            shutdown();
        QTRY_VERIFY_WITH_TIMEOUT(ended, kBound);
        // Guards the row itself: if the failing phase was never caught, or turned up in another
        // row, the result would say nothing about the moment named.
        QVERIFY(failing == (moment == u"failing"));
        QCOMPARE(connection->phase(), Connection::Phase::Ending);
        // In the first two rows no enable was asked for, so no clean-up is expected and the user's
        // setting has to be untouched.
        verifyAllClean(core, user);
    }

    // A reconnect right after a disconnect: the old core's late exit is not the new one's end.
    void reconnectAtOnce()
    {
        CONNECT_RUNNING();
        QPointer<QProcess> first = state->ssProcess();
        state->pressBtn();
        QTRY_COMPARE_WITH_TIMEOUT(connection->phase(), Connection::Phase::Off, kBound);
        // The configuration is fetched anew for each connect, so the second one needs an answer of
        // its own.
        answerConfig(u"/ssr-line/v2rayConfig/17/1"_qs, listeningCore());
        state->pressBtn();
        QTRY_COMPARE_WITH_TIMEOUT(connection->phase(), Connection::Phase::On, kBound);
        QVERIFY(!running(first));
        // Time for anything late from the first core to arrive. Taken for the new core's end, it
        // would move the phase away from On.
        QTest::qWait(200);
        QCOMPARE(connection->phase(), Connection::Phase::On);
        // The one clean-up belongs to the disconnect; a second would mean that the new connection
        // had been torn down.
        QCOMPARE(proxy->calls.count(u"clean"_qs), 1);
    }

    // The user's own proxy setting is in the record from before the first change until it is
    // verified back.
    void savedSettingIsRecordedUntilRestored()
    {
        // Two keys, so that a record which keeps only the mode and loses the address would be
        // noticed.
        const QVariantMap user{{u"mode"_qs, u"auto"_qs}, {u"autoconfig-url"_qs, u"http://wpad.example/proxy.pac"_qs}};
        proxy->desktop = user;
        CONNECT_RUNNING();
        // Read from the raw file at the moment of the change. The setting lies there under the key
        // "blanked", and load() gives the same values back as "saved".
        QCOMPARE(proxy->recordAtChange.value(u"blanked").toObject().toVariantMap(), user);
        QVERIFY(proxy->recordAtChange.value(u"proxyApplied").toBool());
        QCOMPARE(ConnectionRecord::load()->saved, user);
        QVERIFY(ConnectionRecord::load()->proxyApplied);
        QPointer<QProcess> core = state->ssProcess();
        state->pressBtn();
        verifyAllClean(core, user);
        // One entry, and it is the user's setting: the clean-up was given what was saved at first,
        // not what the desktop held while connected.
        QCOMPARE(proxy->restoredAtClean, QList<QVariantMap>{user});
    }

    // Stories of the system proxy around a connection: what is on the desktop, on record and
    // on screen at the end.
    void proxyStories_data()
    {
        QTest::addColumn<QString>("story");
        QTest::newRow("clean-up fails, the next start puts it back") << u"clean fails"_qs;
        QTest::newRow("reconnect while the first enable step still runs") << u"slow enable, reconnect"_qs;
        QTest::newRow("enable fails before changing anything") << u"enable fails early"_qs;
    }
    void proxyStories()
    {
        QFETCH(QString, story);
        const QVariantMap user{{u"mode"_qs, u"auto"_qs}, {u"http"_qs, u"proxy.example:3128"_qs}};
        proxy->desktop = user;
        if (story == u"clean fails") {
            CONNECT_RUNNING();
            QPointer<QProcess> core = state->ssProcess();
            // Switched only now, so the connect succeeds and just the clean-up fails.
            proxy->cleanOk = false;
            state->pressBtn();
            QTRY_COMPARE_WITH_TIMEOUT(Overlay::instance().text(), u"无法恢复原有的系统代理设置，下次启动时将重试"_qs, kBound);
            QTRY_COMPARE_WITH_TIMEOUT(connection->phase(), Connection::Phase::Off, kBound);
            QTRY_VERIFY_WITH_TIMEOUT(!running(core), kBound);
            // The desktop still points at the stopped core, which is why the record has to
            // survive: it is the only place left that knows the user's setting.
            QCOMPARE(proxy->desktop.value(u"mode"_qs), u"manual"_qs);
            QTest::qWait(100);
            QVERIFY(QFile::exists(ConnectionRecord::path())); // kept for the next try
            QCOMPARE(ConnectionRecord::load()->saved, user);
            QVERIFY(ConnectionRecord::load()->proxyApplied);

            // The next start, with a desktop that takes the values again.
            const QVariantMap left = proxy->desktop;
            // A new proxy comes with it, with an empty call list and clean-ups that succeed; its
            // desktop is filled by hand with what the last run left.
            makeConnection();
            proxy->desktop = left;
            // Finds the kept record and does the clean-up that failed before; on success the
            // record goes too.
            connection->recover();
            QTRY_COMPARE_WITH_TIMEOUT(connection->phase(), Connection::Phase::Off, kBound);
            QCOMPARE(proxy->calls, QStringList{u"clean"_qs});
            QCOMPARE(proxy->desktop, user);
            QVERIFY(!QFile::exists(ConnectionRecord::path()));
        } else if (story == u"slow enable, reconnect") {
            proxy->enableMs = 3000; // still running after the disconnect's second
            QivCommon::setStorage(QString::fromLatin1(kDefLineIdKey), u"17"_qs);
            answerConfig(u"/ssr-line/v2rayConfig/17/1"_qs, listeningCore());
            state->pressBtn();
            QTRY_COMPARE_WITH_TIMEOUT(proxy->calls.size(), 1, kBound);
            state->pressBtn();
            QTRY_COMPARE_WITH_TIMEOUT(connection->phase(), Connection::Phase::Off, kBound);
            // The connection is already off although the enable step has not answered, so its
            // answer arrives during the next connect.
            QCOMPARE(proxy->enabled, 0);
            answerConfig(u"/ssr-line/v2rayConfig/17/1"_qs, listeningCore());
            state->pressBtn();
            // Nothing asks for a second enable: the connection waits for the running step and
            // takes its answer for the new connect.
            QTRY_COMPARE_WITH_TIMEOUT(connection->phase(), Connection::Phase::On, kBound);
            // One enable step served both; the record holds what it saved all along.
            QCOMPARE(proxy->calls, QStringList{QStringLiteral("enable 127.0.0.1:%1").arg(port)});
            // A second saving at this point would have found our own proxy values on the desktop
            // and recorded those as the user's.
            QCOMPARE(ConnectionRecord::load()->saved, user);
            QPointer<QProcess> core = state->ssProcess();
            state->pressBtn();
            verifyAllClean(core, user);
        } else {
            proxy->failBeforeChange = true;
            QivCommon::setStorage(QString::fromLatin1(kDefLineIdKey), u"17"_qs);
            answerConfig(u"/ssr-line/v2rayConfig/17/1"_qs, listeningCore());
            state->pressBtn();
            QTRY_COMPARE_WITH_TIMEOUT(Overlay::instance().text(), u"无法设置系统代理"_qs, kBound);
            QTRY_COMPARE_WITH_TIMEOUT(connection->phase(), Connection::Phase::Off, kBound);
            QCOMPARE(proxy->calls, QStringList{QStringLiteral("enable 127.0.0.1:%1").arg(port)}); // nothing to clean
            // No process is at hand here, so a null pointer is passed; the launcher is still asked
            // whether a core runs.
            verifyAllClean({}, user);
        }
    }

    // Pressing the power button while the configuration is fetched cancels the request.
    void pressWhileFetchingCancels()
    {
        QTcpServer silent; // accepts and never answers
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        HttpUtils::instance().setBaseUrl(QStringLiteral("http://127.0.0.1:%1/ssr").arg(silent.serverPort()));
        QivCommon::setStorage(QString::fromLatin1(kDefLineIdKey), u"17"_qs);
        state->pressBtn();
        // True without waiting: the press sends the request before it returns.
        QVERIFY(connection->fetching());
        QTRY_VERIFY(silent.hasPendingConnections() || silent.waitForNewConnection(100));
        state->pressBtn();
        // Off as soon as the second press returns, since neither a core nor a proxy has to be
        // undone and no delay applies.
        QCOMPARE(connection->phase(), Connection::Phase::Off);
        QVERIFY(!connection->fetching());
        QCOMPARE(Overlay::instance().kind(), Overlay::None);
        // Time for the aborted request to report its end, which must not count as a failure or
        // bring up a notice.
        QTest::qWait(50);
        QCOMPARE(connection->phase(), Connection::Phase::Off);
        QVERIFY(proxy->calls.isEmpty());
    }

    // At start, what a killed run left is undone, per its record; only our own core is stopped.
    void recovery_data()
    {
        // Says what the record's PID refers to. "none" writes no record, and the recovery then has
        // to leave the desktop alone.
        QTest::addColumn<QString>("core");
        QTest::newRow("no record") << u"none"_qs;
        QTest::newRow("our core still runs") << u"ours"_qs;
        QTest::newRow("the core is gone") << u"dead"_qs;
        QTest::newRow("the pid is another program's") << u"foreign"_qs;
        // Run in the transparent mode's group its executable is hidden: its mark names it.
        QTest::newRow("our core, known by its mark") << u"marked"_qs;
    }
    // Builds the leftovers of a killed run by hand, calls recover(), and checks that the setting
    // is back, the record gone, and only a core of ours stopped.
    void recovery()
    {
        QFETCH(QString, core);
        LogCapture log;
        const QVariantMap userValues{{u"gnome.http.host"_qs, u"proxy.example"_qs}};
        qint64 pid = 0;
        QProcess other;
        if (core == u"ours") {
            QString error;
            const QString dir = connection->launcher().coreDir(&error);
            // QFile::copy() does not overwrite and would fail on a core left there by an earlier
            // row.
            QFile::remove(dir + u"/v2ray-core"_qs);
            QVERIFY(QFile::copy(QStringLiteral(FAKE_CORE), dir + u"/v2ray-core"_qs));
            QFile config(dir + u"/config.json"_qs);
            QVERIFY(config.open(QIODevice::WriteOnly));
            config.write(listeningCore().toUtf8());
            config.close();
            // Detached, like a core whose client was killed: no QProcess here owns it, so it is
            // followed by its PID alone.
            QVERIFY(QProcess::startDetached(dir + u"/v2ray-core"_qs, {u"run"_qs}, dir, &pid));
            QTRY_VERIFY_WITH_TIMEOUT(alive(pid), kBound);
        } else if (core == u"dead") {
            QProcess gone;
            gone.start(u"true"_qs);
            QVERIFY(gone.waitForFinished(kBound));
            pid = gone.processId();
        } else if (core == u"foreign") {
            // A living process whose PID stands in the record next to the core's path. The
            // mismatch between the two has to protect it.
            other.start(u"sleep"_qs, {u"30"_qs});
            QVERIFY(other.waitForStarted(kBound));
            pid = other.processId();
        }
        EarlierCore::Mark mark;
        if (core == u"marked") {
            // The process is started in "other", so its end can be followed as a child's, and the
            // mark is what the record needs to recognise it again.
            mark = startMarkedProcess(other);
            QVERIFY(mark.isValid());
            pid = other.processId();
        }
        // The values go by position, starting with the proxy marked as applied. The boot id is
        // filled in only along with a valid mark; the other rows leave it empty.
        if (core != u"none")
            ConnectionRecord{true, pid, connection->launcher().corePath(), userValues, {},
                             mark.isValid() ? BootId::current() : QString(), mark.startTicks, mark.command}
                .save();
        // What the killed client left on the desktop, so the user's values found later must come
        // from the record.
        proxy->desktop = {{u"mode"_qs, u"manual"_qs}};

        connection->recover();
        QTRY_COMPARE_WITH_TIMEOUT(connection->phase(), Connection::Phase::Off, kBound);
        QVERIFY(!QFile::exists(ConnectionRecord::path()));
        if (core == u"none") {
            QVERIFY(proxy->calls.isEmpty());
            return;
        }
        QCOMPARE(proxy->calls, QStringList{u"clean"_qs});
        QCOMPARE(proxy->restoredAtClean, QList<QVariantMap>{userValues});
        QCOMPARE(proxy->desktop, userValues);
        // One line for the whole recovery: a second would be a warning or an error on the way.
        QCOMPARE(log.lines.count(), 1);
        QVERIFY2(log.lines[0].startsWith(u"The last run did not end cleanly"_qs), qPrintable(log.lines[0]));
        // Followed through alive(), since a detached process has no QProcess state to ask.
        if (core == u"ours")
            QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), kBound);
        if (core == u"marked") {
            QTRY_COMPARE_WITH_TIMEOUT(other.state(), QProcess::NotRunning, kBound);
            QCOMPARE(other.exitStatus(), QProcess::CrashExit); // its SIGTERM
        }
        if (core == u"foreign") {
            // Killed by the row only after it was seen running, so that no sleeping process is
            // left behind.
            QCOMPARE(other.state(), QProcess::Running); // never another program
            other.kill();
            other.waitForFinished(kBound);
        }
    }

    // A record far larger than any we write is not parsed: taken as damaged, the proxy as applied.
    void oversizedRecordIsDamaged_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("damaged");
        // The limit belongs to the accepted side: 65536 bytes are read, 65537 are not.
        QTest::newRow("64 KiB") << 64 * 1024 << false;
        QTest::newRow("a byte more") << 64 * 1024 + 1 << true;
    }
    void oversizedRecordIsDamaged()
    {
        QFETCH(int, size);
        QFETCH(bool, damaged);
        LogCapture log;
        QByteArray bytes = "{\"proxyApplied\":false,\"corePid\":42,\"pad\":\"";
        // Pads to the exact size: the opening part takes 42 bytes and the closing quote and brace
        // 2, so 65492 spaces make 65536.
        bytes += QByteArray(size - bytes.size() - 2, ' ') + "\"}";
        QCOMPARE(bytes.size(), size);
        QVERIFY(QDir().mkpath(QFileInfo(ConnectionRecord::path()).path()));
        QFile file(ConnectionRecord::path());
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == size);
        file.close();
        const auto record = ConnectionRecord::load();
        QVERIFY(record);
        // The file says false, yet a damaged record gives true: when it is not known whether the
        // proxy was set, a clean-up is due. The PID becomes 0, so no process is taken for the
        // core.
        QCOMPARE(record->proxyApplied, damaged);
        QCOMPARE(record->corePid, damaged ? 0 : 42);
        QCOMPARE(log.lines, damaged ? QStringList{u"The connection record "_qs + ConnectionRecord::path()
                                                  + u" is larger than 65536 bytes: taken as damaged"_qs}
                                    : QStringList{});
    }

    void versionCheck_data()
    {
        QTest::addColumn<QJsonValue>("data");
        QTest::addColumn<bool>("dialog");
        QTest::addColumn<QString>("opened"); // after 确定
        QTest::newRow("same") << QJsonValue(QJsonObject{{u"version"_qs, u"1.0.3"_qs}}) << false << QString();
        // The rows with 1.0.4 and with 1.0.2 both ask, so it is a difference from the client's
        // 1.0.3 that counts and not a higher number.
        QTest::newRow("newer") << QJsonValue(QJsonObject{{u"version"_qs, u"1.0.4"_qs}, {u"filePath"_qs, u"https://example.test/v.dmg"_qs}}) << true << u"https://example.test/v.dmg"_qs;
        QTest::newRow("older") << QJsonValue(QJsonObject{{u"version"_qs, u"1.0.2"_qs}, {u"filePath"_qs, u"http://127.0.0.1/d"_qs}}) << true << u"http://127.0.0.1/d"_qs;
        // The question still appears, but the address is not opened: a file address from the
        // service must not reach the system's opener. A missing address ends the same way.
        QTest::newRow("file address refused") << QJsonValue(QJsonObject{{u"version"_qs, u"2.0"_qs}, {u"filePath"_qs, u"file:///usr/bin/xterm"_qs}}) << true << QString();
        QTest::newRow("no filePath") << QJsonValue(QJsonObject{{u"version"_qs, u"2.0"_qs}}) << true << QString();
        // Without a version there is nothing to compare, so nothing is asked; data that is not an
        // object is treated alike.
        QTest::newRow("no version") << QJsonValue(QJsonObject{}) << false << QString();
        QTest::newRow("not an object") << QJsonValue(u"1.0.4"_qs) << false << QString();
    }
    void versionCheck()
    {
        QFETCH(QJsonValue, data);
        QFETCH(bool, dialog);
        QFETCH(QString, opened);
        UiRecorder ui;
        fake->expect("GET", u"/app/version"_qs, FakeService::envelope(200, {}, data));
        state->checkVersion();
        QCOMPARE(Overlay::instance().text(), u"正在检查版本信息..."_qs);
        QTRY_COMPARE(Overlay::instance().kind(), Overlay::None);
        // The busy text goes when the answer is in; the short wait lets a dialog that follows it
        // appear, or show that none does.
        QTest::qWait(20);
        QCOMPARE(ui.dialogs.size(), dialog ? 1 : 0);
        if (!dialog)
            return;
        QCOMPARE(ui.dialogs[0].title, u"新版本更新"_qs);
        QCOMPARE(ui.dialogs[0].message, u"有新的版本，是否需要更新？"_qs);
        Dialogs::instance().respond(ui.dialogs[0].id, 1);
        QTest::qWait(20);
        // An empty expectation stands for no address opened at all, not for one empty address.
        QCOMPARE(ui.opened, opened.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(opened)});
    }

    // No browser takes the download address: nothing more is shown, the log says it.
    void updateWithoutABrowser()
    {
        UiRecorder ui;
        LogCapture log;
        ui.browserMissing = true;
        fake->expect("GET", u"/app/version"_qs, FakeService::envelope(200, {}, QJsonObject{
            {u"version"_qs, u"1.0.4"_qs}, {u"filePath"_qs, u"http://127.0.0.1:1/VorluneVPN_1.0.4.deb"_qs}}));
        state->checkVersion();
        QTRY_COMPARE(ui.dialogs.size(), 1);
        Dialogs::instance().respond(ui.dialogs[0].id, 1);
        QTRY_VERIFY(log.contains(u"The system could not open: http://127.0.0.1:1/VorluneVPN_1.0.4.deb"_qs));
        QTest::qWait(20);
        // Still the dialog answered above: the failure to open must not bring up a second one.
        QCOMPARE(ui.dialogs.size(), 1);
        QCOMPARE(Overlay::instance().kind(), Overlay::None);
    }

    // No browser takes the website either: nothing is shown, the client goes on.
    void websiteWithoutABrowser()
    {
        UiRecorder ui;
        LogCapture log;
        ui.browserMissing = true;
        LogoBarState().openWebsite();
        // Compared without waiting, so the attempt and its log line both happen within
        // openWebsite().
        QVERIFY(log.contains(u"The system could not open: "_qs + QString::fromUtf8(kWebsiteUrl)));
        QTest::qWait(20);
        QCOMPARE(ui.dialogs.size(), 0);
    }

    // The answer ends the call's busy indicator only: a notice shown meanwhile keeps its time.
    void aNoticeShownMeanwhileOutlivesTheCall_data()
    {
        QTest::addColumn<bool>("connecting");
        QTest::newRow("connect") << true;
        QTest::newRow("version check") << false;
    }
    void aNoticeShownMeanwhileOutlivesTheCall()
    {
        QFETCH(bool, connecting);
        LogCapture log;
        if (connecting) {
            QivCommon::setStorage(QString::fromLatin1(kDefLineIdKey), u"17"_qs);
            answerConfig(u"/ssr-line/v2rayConfig/17/1"_qs, listeningCore());
            state->pressBtn();
        } else {
            fake->expect("GET", u"/app/version"_qs,
                         FakeService::envelope(200, {}, QJsonObject{{u"version"_qs, u"1.0.3"_qs}}));
            state->checkVersion();
        }
        QCOMPARE(Overlay::instance().kind(), Overlay::Busy);
        // Takes the place of the busy indicator while the request is still running. If the answer
        // simply dismissed the overlay, this text would vanish before the user could read it.
        Overlay::instance().showSuccess(u"已为您切换至【jp】线路"_qs);
        // The request's log line marks the point at which the answer has been dealt with; the
        // checks below would prove nothing before it.
        QTRY_VERIFY(log.contains(u"请求地址:"_qs)); // answered, and the answer handled
        QCOMPARE(Overlay::instance().kind(), Overlay::Success);
        QCOMPARE(Overlay::instance().text(), u"已为您切换至【jp】线路"_qs);
        // The connect has to reach its end although its indicator was replaced on the way.
        if (connecting)
            QTRY_COMPARE_WITH_TIMEOUT(connection->phase(), Connection::Phase::On, kBound);
    }

    void versionCheckFailureShowsNothing()
    {
        UiRecorder ui;
        // The same refused address as in transportFailure(), where a connect shows an error. The
        // version check runs into it without any notice, dialog or change of screen.
        HttpUtils::instance().setBaseUrl(u"http://127.0.0.1:1/ssr"_qs);
        state->checkVersion();
        QTRY_COMPARE(Overlay::instance().kind(), Overlay::None);
        QTest::qWait(20);
        QVERIFY(ui.dialogs.isEmpty());
        QVERIFY(ui.navigations.isEmpty());
    }
};

int main(int argc, char **argv)
{
    // Comes before the application and the test object, so that nothing can open the real user's
    // settings first; init() clears the settings before every row.
    isolateUserSettings();
    // No window system is needed: the screens are driven through their state objects, and dialogs
    // are answered in code.
    QCoreApplication app(argc, argv);
    TstHome t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_home.moc"
