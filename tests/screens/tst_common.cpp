/*
 * Tests the client's shared helpers one by one: the handling of service replies, confirmation
 * dialogs, the busy indicator, the event bus, storage, the opening of web addresses and the choice
 * of renderer. Most of these work on objects that live as long as the process, such as Overlay,
 * Dialogs and the token store, so a test sets or clears what it depends on. UiRecorder keeps the
 * navigations, dialogs and opened addresses for comparison. Some effects happen inside the call
 * and others only through the event loop, and the tests check which is which.
 */
#include "test_env.h"
#include "shared/QivCommon.h"
#include "shared/refusal_text.h"
#include "service/http/http_wrapper.h"
#include "shared/global_config.h"
#include "shared/overlay.h"
#include "renderer_choice.h"
#include "service/token_store.h"
#include "shared/url_launcher.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
// The number tells the events apart, so a test can check their order and which of them a listener
// missed.
struct PingEvent : Event
{
    int n = 0;
    explicit PingEvent(int v) : n(v) {}
};
// Never fired; its listener shows that events are delivered by type.
struct OtherEvent : Event
{
};

}

class TstCommon : public QObject
{
    Q_OBJECT
private slots:
    // Set before every test, because Qt forgets the patterns when a test function ends.
    void init() { QTest::failOnWarning(QRegularExpression(u".*"_qs)); }

    // One row for each outcome of a reply: success, expired session (401 and 440), failed service
    // (500), another refusal (403) and a failure without a service answer (-1).
    void dealRes_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("notice");
        QTest::addColumn<bool>("loggedOut");
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<QString>("text");
        // The text the service sends in every refused row. The 401 and 440 rows expect the
        // client's own words instead, which shows that the service's text is replaced there.
        const QString worded = u"状态文字"_qs;
        QTest::newRow("200") << 200 << int(Overlay::None) << false << true << QString();
        QTest::newRow("401") << 401 << int(Overlay::Info) << true << false << u"用户信息已过期，请重新登录！"_qs;
        QTest::newRow("440") << 440 << int(Overlay::Info) << true << false << u"用户信息已过期，请重新登录！"_qs;
        QTest::newRow("500") << 500 << int(Overlay::Info) << false << false << worded;
        QTest::newRow("403") << 403 << int(Overlay::Error) << false << false << worded;
        QTest::newRow("-1") << -1 << int(Overlay::Error) << false << false << u"未知错误"_qs;
    }
    void dealRes()
    {
        QFETCH(int, code);
        QFETCH(int, notice);
        QFETCH(bool, loggedOut);
        QFETCH(bool, succeeded);
        QFETCH(QString, text);
        UiRecorder ui;
        // A token and a default line are both stored, so the test can tell that a logout removes
        // the first and keeps the second.
        QivCommon::setStorage(QString::fromLatin1(kUserTokenKey), u"tok"_qs);
        QivCommon::setStorage(QString::fromLatin1(kDefLineIdKey), u"17"_qs);
        Overlay::instance().dismiss();
        // Only -1 comes from the client's own error wrapper; the other codes start from a blank
        // response and receive their code and text below.
        BaseResponse r = code == -1 ? ApiWrapper::errorWrapper(ApiWrapper::Failure::Other) : BaseResponse{};
        r.statusCode = code;
        if (code != -1)
            r.statusText = u"状态文字"_qs;
        // A success carries just the payload. Everything else passes through fromEnvelope(), so
        // the mapping from code to refusal is tested along with dealRes().
        const ServiceReply<QString> reply = code == 200 ? ServiceReply<QString>(u"payload"_qs)
                                                        : ServiceReply<QString>(ServiceRefusal::fromEnvelope(r));
        bool ran = false;
        // The flag is set only when the handler runs with the right payload, and it is read
        // straight after the call: the handler runs inside dealRes().
        QivCommon::dealRes(reply, [&](const QString &payload) { ran = payload == u"payload"; });
        QCOMPARE(ran, succeeded);
        QCOMPARE(int(Overlay::instance().kind()), notice);
        if (notice != Overlay::None)
            QCOMPARE(Overlay::instance().text(), text);
        QCOMPARE(storedToken(), loggedOut ? QString() : u"tok"_qs);
        QCOMPARE(QivCommon::getStorage(), std::optional<QString>(u"17"_qs)); // default line stays
        using Navigations = QList<QPair<Navigator::Op, QString>>;
        // Only an expired session navigates, and it replaces all screens, so there is no way back
        // to a page that needs the token.
        const Navigations expected = loggedOut ? Navigations{{Navigator::ReplaceAll, u"/login"_qs}} : Navigations{};
        QCOMPARE(ui.navigations, expected);
    }

    // The client words its own failures; the service's words are shown as they came.
    void refusalText_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("statusText");
        QTest::addColumn<QString>("text");
        using Kind = ServiceRefusal::Kind;
        // These kinds arise in the client, so they come without a status text and the wording must
        // be its own.
        QTest::newRow("time-out") << int(Kind::Timeout) << QString() << u"连接服务器超时"_qs;
        QTest::newRow("cancelled") << int(Kind::Cancelled) << QString() << u"连接被取消"_qs;
        QTest::newRow("redirected") << int(Kind::Redirected) << QString() << u"服务器把请求转到了其他地址，已拒绝"_qs;
        QTest::newRow("too large") << int(Kind::TooLarge) << QString() << u"服务器返回的数据过大"_qs;
        QTest::newRow("unknown") << int(Kind::Unknown) << QString() << u"未知错误"_qs;
        // Here the text is passed on unchanged, even for an expired session: the login wording
        // belongs to dealRes(), not to this function.
        QTest::newRow("session expired") << int(Kind::SessionExpired) << u"未登录"_qs << u"未登录"_qs;
        QTest::newRow("service failed") << int(Kind::ServiceFailed) << u"服务器错误"_qs << u"服务器错误"_qs;
        QTest::newRow("rejected") << int(Kind::Rejected) << u"账号已存在"_qs << u"账号已存在"_qs;
        // An empty text from the service stays empty and does not turn into the unknown-error
        // wording.
        QTest::newRow("rejected without words") << int(Kind::Rejected) << QString() << QString();
    }
    void refusalText()
    {
        QFETCH(int, kind);
        QFETCH(QString, statusText);
        QFETCH(QString, text);
        // The leading :: is required, because this slot has the same name and would hide the free
        // function.
        QCOMPARE(::refusalText({ServiceRefusal::Kind(kind), 0, statusText}), text);
    }

    // The choice is an index into the dialog's options: 0 is the cancel button and 1 the confirm
    // button. -1 stands for closing the dialog without a button.
    void confirm_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<bool>("runs");
        QTest::newRow("取消") << 0 << false;
        QTest::newRow("outside") << -1 << false;
        QTest::newRow("确定") << 1 << true;
    }
    void confirm()
    {
        QFETCH(int, choice);
        QFETCH(bool, runs);
        UiRecorder ui;
        int ran = 0;
        // Returns without waiting for an answer; the recorder receives the dialog, and the test
        // answers it by its id.
        QivCommon::confirm(u"确认退出吗？"_qs, [&] { ++ran; });
        QCOMPARE(ui.dialogs.size(), 1);
        const auto d = ui.dialogs.first();
        QCOMPARE(d.title, u"提示"_qs);
        QCOMPARE(d.message, u"确认退出吗？"_qs);
        QCOMPARE(d.options, (QStringList{u"取消"_qs, u"确定"_qs}));
        QSignalSpy closed(&Dialogs::instance(), &Dialogs::closed);
        Dialogs::instance().respond(d.id, choice);
        // Closing happens inside respond(), so the signal is already there.
        QCOMPARE(closed.size(), 1);
        QCOMPARE(ran, 0); // the dialog is closed before the action runs
        Dialogs::instance().respond(d.id, choice); // a second answer is ignored
        // The action waits in the event loop. This pause lets it run, and would also let a wrong
        // second run show up.
        QTest::qWait(10);
        QCOMPARE(ran, runs ? 1 : 0);
    }

    // Whoever shows the busy indicator hides it: releasing a hold (or losing its owner) hides
    // its own indicator, never a notice or another owner's indicator shown since.
    void busyHold_data()
    {
        // Empty for nothing, "notice" for a success message, "busy" for the indicator of a second
        // hold.
        QTest::addColumn<QString>("since"); // what is shown after the hold's indicator
        QTest::addColumn<bool>("ownerGoes");
        QTest::addColumn<int>("after");
        QTest::newRow("released") << QString() << false << int(Overlay::None);
        QTest::newRow("its owner goes") << QString() << true << int(Overlay::None);
        QTest::newRow("a notice since") << u"notice"_qs << false << int(Overlay::Success);
        QTest::newRow("a notice since, owner goes") << u"notice"_qs << true << int(Overlay::Success);
        QTest::newRow("another owner's indicator since") << u"busy"_qs << false << int(Overlay::Busy);
    }
    void busyHold()
    {
        QFETCH(QString, since);
        QFETCH(bool, ownerGoes);
        QFETCH(int, after);
        // On the heap, so that the row in which the owner goes can destroy it in the middle of the
        // test.
        auto hold = std::make_unique<BusyHold>();
        BusyHold other;
        hold->show(u"线路信息查询中..."_qs);
        QCOMPARE(Overlay::instance().kind(), Overlay::Busy);
        QVERIFY(hold->shown());
        if (since == u"notice")
            Overlay::instance().showSuccess(u"已为您切换至【jp】线路"_qs);
        else if (since == u"busy")
            other.show(u"正在获取线路信息中..."_qs);
        // Destroying the hold and releasing it must have the same effect on the overlay.
        if (ownerGoes)
            hold.reset();
        else
            hold->release();
        // In the last row the overlay is still busy, but with the indicator of the other hold.
        QCOMPARE(int(Overlay::instance().kind()), after);
        Overlay::instance().dismiss();
    }

    // Events are queued, and the listeners that receive one are those registered when it was
    // fired. A listener that ends before delivery gets nothing, even if the event was already on
    // its way.
    void eventBus()
    {
        EventBus &bus = GlobalConfig::eventBus();
        QObject owner;
        QList<int> got;
        int others = 0;
        bus.on<PingEvent>(&owner, [&](const PingEvent &e) { got << e.n; });
        bus.on<OtherEvent>(&owner, [&](const OtherEvent &) { ++others; });
        bus.fire<PingEvent>(1);
        bus.fire<PingEvent>(2);
        QVERIFY(got.isEmpty()); // never delivered synchronously
        QList<int> late;
        // Registered while 1 and 2 are still waiting in the queue: it must miss both and receive
        // 3.
        bus.on<PingEvent>(&owner, [&](const PingEvent &e) { late << e.n; });
        bus.fire<PingEvent>(3);
        QTRY_COMPARE(got, (QList<int>{1, 2, 3}));
        QCOMPARE(late, QList<int>{3}); // started after 1 and 2 were fired
        QCOMPARE(others, 0);
        // a listener whose owner is gone, or that was cancelled, hears nothing more
        int afterCancel = 0;
        auto gone = std::make_unique<QObject>();
        bus.on<PingEvent>(gone.get(), [&](const PingEvent &) { ++afterCancel; });
        const int id = bus.on<PingEvent>(&owner, [&](const PingEvent &) { ++afterCancel; });
        // Fired while both listeners are still registered, so the two ways of ending them below
        // have to stop an event that is already queued.
        bus.fire<PingEvent>(4);
        gone.reset();
        bus.cancel(id);
        // The first listener receiving 4 proves that delivery has taken place; without this wait
        // the zero below would prove nothing.
        QTRY_COMPARE(got.size(), 4);
        QCOMPARE(afterCancel, 0);
    }

    // A read straight after a write must return the new value, although nothing here waits for the
    // write to finish.
    void storageReadsSeeUnawaitedWrites()
    {
        QivCommon::setStorage(QString::fromLatin1(kDefLineIdKey), u"5"_qs);
        QCOMPARE(QivCommon::getStorage(), std::optional<QString>(u"5"_qs));
        QivCommon::setStorage(QString::fromLatin1(kUserTokenKey), u"t1"_qs);
        // Two writes in a row: the later one wins.
        QivCommon::setStorage(QString::fromLatin1(kUserTokenKey), u"t2"_qs);
        QCOMPARE(storedToken(), u"t2"_qs);
        // Called without a key, it removes the token, just as getStorage() without a key reads the
        // default line.
        QivCommon::removeStorage();
        QCOMPARE(storedToken(), QString());
        // An unknown key gives no value at all, which differs from a stored empty text.
        QCOMPARE(QivCommon::getStorage(u"absent"_qs), std::nullopt);
        // the token never lands in the preference store
        QCOMPARE(QivCommon::getStorage(QString::fromLatin1(kUserTokenKey)), std::nullopt);
    }

    // Addresses are repaired where they can be and refused otherwise. Only http and https with a
    // host pass; an empty expected text marks a refusal.
    void webAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("opened"); // as handed to the system; empty when refused
        QTest::newRow("space and Chinese in the query")
            << "https://pay.example.com/gateway?subject=VIP 月卡&amount=30"
            << "https://pay.example.com/gateway?subject=VIP%20%E6%9C%88%E5%8D%A1&amount=30";
        QTest::newRow("signature with | and ^, JSON in the query")
            << R"(https://pay.example.com/cashier?sign=a|b^c&data={"order":"1"})"
            << "https://pay.example.com/cashier?sign=a%7Cb%5Ec&data=%7B%22order%22:%221%22%7D";
        // A percent sign without two hex digits after it is taken literally and becomes %25.
        QTest::newRow("bare percent") << "https://pay.example.com/p?discount=10%" << "https://pay.example.com/p?discount=10%25";
        QTest::newRow("space in a download's file name")
            << "http://update.example.com/VorluneVPN 1.0.4.dmg" << "http://update.example.com/VorluneVPN%201.0.4.dmg";
        // Escapes that are already valid must not be encoded again, or %E6 would turn into %25E6.
        QTest::newRow("already encoded stays") << "https://pay.example.com/p?a=%E6%9C%88" << "https://pay.example.com/p?a=%E6%9C%88";
        QTest::newRow("surrounding white space") << " https://pay.example.com/o/1\n" << "https://pay.example.com/o/1";
        // Scheme and host are case-insensitive and come out in lower case.
        QTest::newRow("upper-case scheme") << "HTTPS://Pay.Example.com/o" << "https://pay.example.com/o";
        QTest::newRow("file") << "file:///usr/bin/xterm" << "";
        QTest::newRow("javascript") << "javascript:alert(1)" << "";
        QTest::newRow("custom scheme") << "vorlune://pay?x=1" << "";
        QTest::newRow("no host") << "https://" << "";
        QTest::newRow("no address") << "" << "";
    }
    void webAddresses()
    {
        QFETCH(QString, address);
        QFETCH(QString, opened);
        UiRecorder ui;
        // The return value has to agree with what was handed on: true exactly when an address was
        // opened.
        QCOMPARE(UrlLauncher::open(address), !opened.isEmpty());
        QStringList handed;
        // Fully encoded, because a readable form would hide the escapes that this test is about.
        for (const QUrl &url : ui.opened)
            handed << url.toString(QUrl::FullyEncoded);
        // A refused address must not reach the system in any form.
        QCOMPARE(handed, opened.isEmpty() ? QStringList{} : QStringList{opened});
    }

    void credentialStoreUnavailable()
    {
        // No D-Bus here: the token stays in memory and one line says so, without the token.
        LogCapture log;
        QivCommon::setStorage(QString::fromLatin1(kUserTokenKey), u"secret-token-9"_qs);
        // Polled, because the store may find out that it is unavailable only after setStorage()
        // has returned.
        QTRY_VERIFY(TokenStore::instance().memoryOnly());
        QCOMPARE(storedToken(), u"secret-token-9"_qs);
        for (const QString &line : log.lines)
            QVERIFY(!line.contains(u"secret-token-9"));
    }
    // Software drawing only where OpenGL would run on the CPU, and never against a backend the
    // user chose in the environment (Qt then follows that choice itself).
    void rendererChoice_data()
    {
        // False passes a path that does not exist, which differs from an existing directory
        // without a render node.
        QTest::addColumn<bool>("hasDeviceDir");
        QTest::addColumn<QStringList>("nodes");
        // Holds the name of the environment variable to set, not a backend's name; empty means
        // that neither is set.
        QTest::addColumn<QByteArray>("chosenBackend");
        QTest::addColumn<bool>("switchesToSoftware");
        QTest::newRow("no device directory") << false << QStringList{} << QByteArray() << true;
        // A card node alone is not enough for drawing on the GPU; the next row adds renderD128 and
        // the answer changes.
        QTest::newRow("display only, no render node") << true << QStringList{u"card0"_qs} << QByteArray() << true;
        QTest::newRow("render node") << true << QStringList{u"card0"_qs, u"renderD128"_qs} << QByteArray() << false;
        // Without the variable, this empty directory would lead to software drawing, so the false
        // comes from the user's choice alone.
        QTest::newRow("user chose a backend") << true << QStringList{} << QByteArray("QT_QUICK_BACKEND") << false;
        QTest::newRow("user chose an RHI backend") << false << QStringList{} << QByteArray("QSG_RHI_BACKEND") << false;
    }
    void rendererChoice()
    {
        QFETCH(bool, hasDeviceDir);
        QFETCH(QStringList, nodes);
        QFETCH(QByteArray, chosenBackend);
        QFETCH(bool, switchesToSoftware);
        // Clears both variables first, so that the environment of whoever runs the tests does not
        // decide the rows.
        qunsetenv("QT_QUICK_BACKEND");
        qunsetenv("QSG_RHI_BACKEND");
        QTemporaryDir dir;
        // Empty ordinary files serve as device nodes, so the choice must be made from their names.
        for (const QString &node : nodes) {
            QFile file(dir.filePath(node));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        if (!chosenBackend.isEmpty())
            qputenv(chosenBackend.constData(), "software");
        const bool switches = RendererChoice::preferSoftware(hasDeviceDir ? dir.path() : dir.filePath(u"missing"_qs));
        // Reset before the comparison, because a failing QCOMPARE returns at once and would leave
        // the variable set for whatever runs next.
        if (!chosenBackend.isEmpty())
            qunsetenv(chosenBackend.constData());
        QCOMPARE(switches, switchesToSoftware);
    }
};

int main(int argc, char **argv)
{
    isolateUserSettings();
    // Supplies the event loop that queued events, confirmed actions and the QTRY checks depend on;
    // no window system is needed.
    QCoreApplication app(argc, argv);
    TstCommon t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_common.moc"
