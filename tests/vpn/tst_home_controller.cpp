/*
 * Drives a MyHomePageState through connecting, refusals, core failures, disconnecting, window
 * closing and version checks, and compares what it asks of the service, the system proxy and the
 * on-screen notice. One asset tree is laid out in a scratch directory for the whole run, while
 * each test gets its own fake service, empty settings and a new state with its own recording
 * proxy. A test queues the answer it expects, presses the button, then polls with the QTRY macros,
 * because the results arrive through the event loop. Overlay, HttpUtils, Assets and the stored
 * settings are shared by the whole process, so anything a test leaves there can reach the next
 * one.
 */
#include "fake_service.h"
#include "home/my_home_page_state.h"
#include "test_env.h"
#include "utils/QivCommon.h"
#include "utils/http/http_utils.h"
#include "utils/overlay.h"
#include "vpn/assets.h"
#include "vpn/core_launcher.h"
#include "vpn/system_proxy.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Upper limit in milliseconds for the slow waits. A QTRY check ends as soon as its condition
// holds, so the size costs time only when something fails.
constexpr int kBound = 10000;

// Records what the controller asks of the system proxy; the enable step answers later.
class RecordingProxy : public SystemProxy
{
public:
    // Requests in the order they were made. An enable is noted when it is asked for, not when it
    // has finished, so the list shows order and the counter below shows completion.
    QStringList calls;
    int enabled = 0;
    void enableSocks(const QString &host, quint16 port) override
    {
        calls << QStringLiteral("enable %1:%2").arg(host).arg(port);
        // The delay leaves a gap in which the core can fail or the user can disconnect while the
        // enable step is still open. With this object as context, the pending answer is dropped if
        // the proxy is deleted first.
        QTimer::singleShot(50, this, [this] {
            ++enabled;
            emit enableFinished(true, {});
        });
    }
    void clean() override
    {
        // The answer is emitted before clean() returns, so a caller has to be connected to
        // cleanFinished before it calls.
        calls << QStringLiteral("clean");
        emit cleanFinished();
    }
};

// The keys are instructions to the fake core: {"hang":true} keeps it running, {"exit":23} ends it
// with that code, and "stdout" lists lines to print first.
QString fakeCoreConfig(const QJsonObject &what)
{
    return QString::fromUtf8(QJsonDocument(what).toJson(QJsonDocument::Compact));
}
}

// The connection controller against the fake service, a fake core and a recording proxy.
class TstHomeController : public QObject
{
    Q_OBJECT
    QTemporaryDir scratch;
    std::unique_ptr<FakeService> fake;
    std::unique_ptr<MyHomePageState> state;
    // Belongs to the current state only; makeState() replaces both, so a pointer saved from before
    // that call must not be used.
    RecordingProxy *proxy = nullptr;

    // The new state is built before the old one is destroyed, so two exist for a moment. The fresh
    // recorder starts with an empty call list.
    void makeState()
    {
        state = std::make_unique<MyHomePageState>();
        proxy = new RecordingProxy;
        state->setSystemProxy(proxy);
    }
    // The configuration travels as a text inside the answer's data, not as a nested object;
    // coreFailures() has a row for the object case.
    void answerConfig(const QString &path, const QString &config)
    {
        fake->expect("GET", path, FakeService::envelope(200, {}, config));
    }
    // Connects with a core that runs until it is told to stop.
    void connectRunning()
    {
        QivCommon::setStorage(QString::fromLatin1(kDefLineIdKey), u"17"_qs);
        // The path ends in the line id and the mode: 17 as stored just above, and 1 because a new
        // state starts in mode 1.
        answerConfig(u"/ssr-line/v2rayConfig/17/1"_qs, fakeCoreConfig({{u"hang"_qs, true}}));
        state->pressBtn();
        // The state counts as connected before the core process exists, so waiting for the process
        // covers both and the next check needs no wait.
        QTRY_VERIFY_WITH_TIMEOUT(state->ssProcess() != nullptr, kBound);
        QVERIFY(state->isConnected());
    }

private slots:
    void initTestCase()
    {
        QFile core(QStringLiteral(FAKE_CORE));
        QVERIFY(core.open(QIODevice::ReadOnly));
        Assets::setRoot(scratch.filePath(u"assets"_qs));
        // The fake core is stored under the key of the real one, so the launcher picks it up
        // unchanged. readAll() runs for that one key only; a second call would return nothing, as
        // the file is then at its end.
        for (const QString &key : {CoreLauncher::coreAssetKey(), CoreLauncher::kGeositeKey}) {
            QDir().mkpath(QFileInfo(Assets::path(key)).path());
            QFile f(Assets::path(key));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(key == CoreLauncher::kGeositeKey ? QByteArray("geosite") : core.readAll());
        }
        QDir().mkpath(scratch.filePath(u"tmp"_qs));
        MyHomePageState::launcher().setTempDir(scratch.filePath(u"tmp"_qs));
    }
    void init()
    {
        // The pattern matches any text, so one Qt warning fails the test. Qt forgets these
        // patterns after each test function, which is why they are set here and not in
        // initTestCase().
        QTest::failOnWarning(QRegularExpression(u".*"_qs));
        fake = FakeService::serveClient();
        // A line id stored by an earlier test would otherwise survive, and noLineChosen() depends
        // on there being none.
        QSettings(u"Vorlune"_qs, u"VorluneVPN"_qs).clear();
        // A notice left from the previous test could satisfy the first text or kind check of the
        // next one before anything has happened.
        Overlay::instance().dismiss();
        makeState();
    }
    void cleanup()
    {
        // Also runs after a failed test, when the core may still hang. It has to be gone before
        // the state is reset, because destroying a running QProcess prints a warning, and warnings
        // fail the test.
        if (state && state->ssProcess()) {
            QProcess *p = state->ssProcess();
            p->kill();
            p->waitForFinished(kBound);
        }
        state.reset();
        // Whatever the fake service noted as a problem fails the test, even if the test's own
        // checks passed.
        QVERIFY2(fake->problems().isEmpty(), qPrintable(fake->problems()));
    }

    void noLineChosen()
    {
        state->pressBtn();
        QCOMPARE(Overlay::instance().kind(), Overlay::Info);
        QCOMPARE(Overlay::instance().text(), u"请先选择加速线路！"_qs);
        // A request that must not happen cannot be polled for, so the event loop gets 50 ms in
        // which a wrong one would show up.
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
        // Answers are indexes from 0, modes count from 1: index 1 is the second option, which
        // becomes mode 2.
        Dialogs::instance().respond(ui.dialogs[0].id, 1);
        QTRY_COMPARE(state->v2rayType(), 2);

        QivCommon::setStorage(QString::fromLatin1(kDefLineIdKey), u"17"_qs);
        fake->expect("GET", u"/ssr-line/v2rayConfig/17/2"_qs, FakeService::envelope(500, u"线路不存在"_qs));
        state->pressBtn();
        // Read without waiting: the notice has to be up by the time pressBtn() returns.
        QCOMPARE(Overlay::instance().text(), u"正在获取线路信息中..."_qs);
        QTRY_COMPARE(Overlay::instance().text(), u"线路不存在"_qs);
        // The recorded target includes the /ssr prefix of the base URL, which the paths given to
        // expect() leave out.
        QCOMPARE(fake->requests[0].target, QByteArray("/ssr/ssr-line/v2rayConfig/17/2"));

        makeState(); // a new home screen asks for mode 1 again
        QCOMPARE(state->v2rayType(), 1);
    }

    void refusedAnswers_data()
    {
        // The code is the one inside the answer's envelope. Both 401 and 440 lead to the login
        // page, 500 only informs, and 403 is shown as an error without leaving the page.
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("notice");
        QTest::addColumn<bool>("toLogin");
        QTest::newRow("401") << 401 << int(Overlay::Info) << true;
        QTest::newRow("440") << 440 << int(Overlay::Info) << true;
        QTest::newRow("500") << 500 << int(Overlay::Info) << false;
        QTest::newRow("403") << 403 << int(Overlay::Error) << false;
    }
    void refusedAnswers()
    {
        QFETCH(int, code);
        QFETCH(int, notice);
        QFETCH(bool, toLogin);
        UiRecorder ui;
        QivCommon::setStorage(QString::fromLatin1(kDefLineIdKey), u"3"_qs);
        fake->expect("GET", u"/ssr-line/v2rayConfig/3/1"_qs, FakeService::envelope(code, u"refused"_qs));
        state->pressBtn();
        QTRY_COMPARE(int(Overlay::instance().kind()), notice);
        QVERIFY(!state->isConnected());
        QVERIFY(proxy->calls.isEmpty());
        // Checked right after the notice appears, so the move to the login page may not come later
        // than the notice.
        QCOMPARE(!ui.navigations.isEmpty(), toLogin);
    }

    void transportFailure()
    {
        QivCommon::setStorage(QString::fromLatin1(kDefLineIdKey), u"3"_qs);
        // A local port where nothing is expected to listen, so the connection is refused quickly
        // and without a network. The shared client is not set back here; later tests rely on
        // init().
        HttpUtils::instance().setBaseUrl(u"http://127.0.0.1:1/ssr"_qs);
        state->pressBtn();
        QTRY_COMPARE(Overlay::instance().kind(), Overlay::Error);
        QCOMPARE(Overlay::instance().text(), u"未知错误"_qs);
        QVERIFY(!state->isConnected());
    }

    void connectThenDisconnect()
    {
        LogCapture log;
        QivCommon::setStorage(QString::fromLatin1(kDefLineIdKey), u"17"_qs);
        answerConfig(u"/ssr-line/v2rayConfig/17/1"_qs, fakeCoreConfig({{u"hang"_qs, true}}));
        QSignalSpy changed(state.get(), &MyHomePageState::changed);
        state->pressBtn();
        state->pressBtn(); // while fetching: ignored
        QTRY_VERIFY_WITH_TIMEOUT(state->isConnected(), kBound);
        QTRY_VERIFY_WITH_TIMEOUT(state->ssProcess(), kBound);
        QCOMPARE(fake->requests.size(), 1);
        QCOMPARE(proxy->calls, QStringList{u"enable 127.0.0.1:10808"_qs});
        // The process may be deleted once it has stopped. The guarded pointer then turns null,
        // which the later check accepts as stopped.
        QPointer<QProcess> core = state->ssProcess();
        QTRY_COMPARE(proxy->enabled, 1); // a disconnect racing the enable step cleans again after it

        // Started before the press, so the measured time includes the whole delay that the
        // disconnect has to keep.
        QElapsedTimer clock;
        clock.start();
        state->pressBtn();
        QCOMPARE(Overlay::instance().kind(), Overlay::Busy);
        QCOMPARE(Overlay::instance().text(), u"正在清除缓存..."_qs);
        QCOMPARE(proxy->calls.last(), u"clean"_qs); // started at once, not awaited
        state->pressBtn(); // while disconnecting: ignored
        // The state stays connected until the delay is over, although the proxy cleaning has
        // already been asked for.
        QVERIFY(state->isConnected());
        QTRY_VERIFY_WITH_TIMEOUT(!state->isConnected(), kBound);
        QVERIFY(clock.elapsed() >= MyHomePageState::kDisconnectDelayMs);
        // The logged flag is true because there was a core to stop; disconnectWithoutCore()
        // expects the same line with false.
        QVERIFY(log.contains(u"kill v2ray flag >>>>>>>>>>>>>>>>>>>>>true"_qs));
        QCOMPARE(Overlay::instance().kind(), Overlay::None);
        QTRY_VERIFY_WITH_TIMEOUT(!core || core->state() == QProcess::NotRunning, kBound);
        // Gives a late signal from the stopped core time to arrive, so a failure notice raised by
        // it would be seen.
        QTest::qWait(100);
        QCOMPARE(Overlay::instance().kind(), Overlay::None); // a core we stopped is no failure
        QCOMPARE(proxy->calls.count(u"clean"_qs), 1);
    }

    void modeSheetRefusedWhileConnected()
    {
        connectRunning();
        UiRecorder ui;
        // The mode is part of the configuration request, so the running core would not notice a
        // change. The sheet must stay closed and a notice takes its place.
        state->selectV2rayTypeOptions();
        QVERIFY(ui.dialogs.isEmpty());
        QCOMPARE(Overlay::instance().text(), u"请先关闭加速后切换模式"_qs);
    }

    void coreFailures_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<bool>("assetMissing");
        // Only a fragment of the notice, since the full text can hold paths that differ between
        // machines.
        QTest::addColumn<QString>("reason");
        QTest::newRow("exits by itself") << fakeCoreConfig({{u"exit"_qs, 23}}) << false << u"exit code 23"_qs;
        // The reason must come from what the core printed, as exit code 255 alone says nothing
        // about the port.
        QTest::newRow("port in use") << fakeCoreConfig({{u"stdout"_qs, QJsonArray{u"Failed to start: listen tcp 127.0.0.1:10808: bind: address already in use"_qs}}, {u"exit"_qs, 255}}) << false << u"already in use"_qs;
        // Told to hang, the core would not end by itself, so the only possible cause of failure is
        // the missing asset.
        QTest::newRow("core asset missing") << fakeCoreConfig({{u"hang"_qs, true}}) << true << u"assets/v2ray-"_qs;
        // The empty text is a marker: the test then answers with an object where the configuration
        // text belongs.
        QTest::newRow("configuration not a text") << QString() << false << u"no configuration"_qs;
    }
    void coreFailures()
    {
        QFETCH(QString, config);
        QFETCH(bool, assetMissing);
        QFETCH(QString, reason);
        QivCommon::setStorage(QString::fromLatin1(kDefLineIdKey), u"5"_qs);
        if (config.isEmpty())
            fake->expect("GET", u"/ssr-line/v2rayConfig/5/1"_qs, FakeService::envelope(200, {}, QJsonObject{{u"a"_qs, 1}}));
        else
            answerConfig(u"/ssr-line/v2rayConfig/5/1"_qs, config);
        const QString root = scratch.filePath(u"assets"_qs);
        if (assetMissing)
            Assets::setRoot(scratch.filePath(u"empty"_qs));
        // Collected through the signal because a core that exits at once may end the connected
        // state between two polls.
        QList<bool> looks; // the connected look comes as soon as the configuration is in
        connect(state.get(), &MyHomePageState::changed, this, [&] { looks << state->isConnected(); });
        state->pressBtn();
        QTRY_VERIFY_WITH_TIMEOUT(looks.contains(true), kBound);
        QTRY_VERIFY_WITH_TIMEOUT(!state->isConnected(), kBound);
        // Put back before the comparisons, as a failing one returns at once and would leave the
        // following rows without assets.
        Assets::setRoot(root);
        QCOMPARE(Overlay::instance().kind(), Overlay::Error);
        QVERIFY2(Overlay::instance().text().startsWith(u"加速器核心已停止运行："), qPrintable(Overlay::instance().text()));
        QVERIFY2(Overlay::instance().text().contains(reason), qPrintable(Overlay::instance().text()));
        // the proxy is switched off after the enable step, never before it
        QTRY_COMPARE(proxy->calls, (QStringList{u"enable 127.0.0.1:10808"_qs, u"clean"_qs}));
    }

    void disconnectWithoutCore()
    {
        LogCapture log;
        bool finished = false;
        // Called directly, because pressing the button while not connected would start a
        // connection. Success is reported even with nothing to stop.
        state->closeVpn([&](bool ok) { finished = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(finished, kBound);
        QVERIFY(log.contains(u"kill v2ray flag >>>>>>>>>>>>>>>>>>>>>false"_qs));
    }

    void windowCloseWhileConnectedDisconnectsFirst()
    {
        connectRunning();
        UiRecorder ui;
        state->initState();
        // 1.0.3 is the version the "same" row of versionCheck_data() treats as current, so no
        // update dialog appears and dialogs[0] is the question about closing.
        fake->expect("GET", u"/app/version"_qs, FakeService::envelope(200, {}, QJsonObject{{u"version"_qs, u"1.0.3"_qs}}));
        QSignalSpy destroy(&WindowManager::instance(), &WindowManager::destroyRequested);
        QPointer<QProcess> core = state->ssProcess();
        // False holds the window open; the destroy request follows only after the answer and the
        // finished disconnect.
        QVERIFY(!WindowManager::instance().requestClose());
        QTRY_COMPARE(ui.dialogs.size(), 1);
        Dialogs::instance().respond(ui.dialogs[0].id, 1);
        QTRY_COMPARE(Overlay::instance().text(), u"正在清除缓存..."_qs);
        QVERIFY(destroy.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(destroy.size(), 1, kBound);
        QTRY_VERIFY_WITH_TIMEOUT(!core || core->state() == QProcess::NotRunning, kBound);
        QVERIFY(proxy->calls.contains(u"clean"_qs));
        state->dispose();
    }

    void versionCheck_data()
    {
        QTest::addColumn<QJsonValue>("data");
        QTest::addColumn<bool>("dialog");
        QTest::addColumn<QString>("opened"); // after 确定
        QTest::newRow("same") << QJsonValue(QJsonObject{{u"version"_qs, u"1.0.3"_qs}}) << false << QString();
        QTest::newRow("newer") << QJsonValue(QJsonObject{{u"version"_qs, u"1.0.4"_qs}, {u"filePath"_qs, u"https://example.test/v.dmg"_qs}}) << true << u"https://example.test/v.dmg"_qs;
        // A version is offered when it differs, not when it is higher: 1.0.2 opens the dialog just
        // as 1.0.4 does.
        QTest::newRow("older") << QJsonValue(QJsonObject{{u"version"_qs, u"1.0.2"_qs}, {u"filePath"_qs, u"http://127.0.0.1/d"_qs}}) << true << u"http://127.0.0.1/d"_qs;
        // The dialog still appears, but confirming it opens nothing, since an empty "opened"
        // stands for no address at all.
        QTest::newRow("file address refused") << QJsonValue(QJsonObject{{u"version"_qs, u"2.0"_qs}, {u"filePath"_qs, u"file:///usr/bin/xterm"_qs}}) << true << QString();
        QTest::newRow("no filePath") << QJsonValue(QJsonObject{{u"version"_qs, u"2.0"_qs}}) << true << QString();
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
        // The dialog may follow the notice's removal by a moment, and an unwanted one needs the
        // same time to show.
        QTest::qWait(20);
        QCOMPARE(ui.dialogs.size(), dialog ? 1 : 0);
        if (!dialog)
            return;
        QCOMPARE(ui.dialogs[0].title, u"新版本更新"_qs);
        QCOMPARE(ui.dialogs[0].message, u"有新的版本，是否需要更新？"_qs);
        Dialogs::instance().respond(ui.dialogs[0].id, 1);
        QTest::qWait(20);
        QCOMPARE(ui.opened, opened.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(opened)});
    }

    void versionCheckFailureShowsNothing()
    {
        UiRecorder ui;
        HttpUtils::instance().setBaseUrl(u"http://127.0.0.1:1/ssr"_qs);
        state->checkVersion();
        // A failed check stays silent: the busy notice goes away, with no error, dialog or page
        // change in its place.
        QTRY_COMPARE(Overlay::instance().kind(), Overlay::None);
        QTest::qWait(20);
        QVERIFY(ui.dialogs.isEmpty());
        QVERIFY(ui.navigations.isEmpty());
    }
};

int main(int argc, char **argv)
{
    // init() clears the settings stored under the application's own name, so without this step
    // first, a run would wipe those of the person running it.
    isolateUserSettings();
    QCoreApplication app(argc, argv);
    TstHomeController t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_home_controller.moc"
