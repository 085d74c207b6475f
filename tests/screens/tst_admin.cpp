/*
 * Drives AdminPageState against a fake HTTP service and checks three outcomes: the card it shows,
 * the notice in the overlay and the requests that reach the service. init() starts a new fake,
 * stores a token and builds a new state, and cleanup() destroys the state before it reads the
 * fake's problems. A test queues replies with expect(), calls lookUp() or topUp(), then waits on a
 * signal, because answers arrive through the event loop. load() puts a known user on the card and
 * wipes the request record; probe() sends one more look-up, which shows whether an earlier call
 * sent anything.
 */
#include "admin/admin_page_state.h"
#include "fake_service.h"
#include "test_env.h"
#include "shared/QivCommon.h"
#include "service/http/http_utils.h"
#include "shared/overlay.h"
#include "service/token_store.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

using Reply = FakeService::Reply;

namespace {
// init() stores this before each test. The tests compare it with the token header of a request and
// with what is still stored afterwards.
const QString kAdminToken = u"tok-admin"_qs;
const QString kUser = u"demo@vorlune.test"_qs;

// Builds the data part of a look-up answer. An undefined value leaves its member out, email
// included, since QJsonObject does not keep undefined values, while a null is sent as JSON null.
// An argument written as {} is a null QJsonValue, not an undefined one.
QJsonObject record(const QJsonValue &email, const QJsonValue &createTime, const QJsonValue &dueDate)
{
    QJsonObject o{{u"id"_qs, 7}, {u"email"_qs, email}}; // members the console does not show
    if (!createTime.isUndefined())
        o.insert(u"createTime"_qs, createTime);
    if (!dueDate.isUndefined())
        o.insert(u"dueDate"_qs, dueDate);
    return o;
}

// A successful look-up answer. With the default times the card shows "2024-01-31 23:59:59" and
// "2024-03-01 10:00:00".
Reply found(const QString &email, const QString &createTime = u"2024-01-31T23:59:59"_qs,
            const QString &dueDate = u"2024-03-01T10:00:00"_qs)
{
    return FakeService::envelope(200, u"查询成功"_qs, record(email, createTime, dueDate));
}

// The card's texts in the order of the expected lists. An empty card equals three empty strings,
// because QString compares null and empty as equal.
QStringList card(const AdminPageState &s)
{
    return {s.account(), s.registrationTime(), s.dueTime()};
}

// Kind and text as one value, so a single comparison catches the right words shown as the wrong
// kind. The overlay is shared by the whole process and keeps its last notice until something
// replaces or hides it.
QPair<Overlay::Kind, QString> notice()
{
    return {Overlay::instance().kind(), Overlay::instance().text()};
}
}

// Qt Test runs a slot once for each row of its _data slot, with init() and cleanup() around every
// row, so no row sees the state or the fake of the one before.
class TstAdmin : public QObject
{
    Q_OBJECT
    std::unique_ptr<FakeService> fake;
    // Held by pointer so that a test can destroy the page in the middle of a call, as
    // pageGoneBeforeTheAnswer() does.
    std::unique_ptr<AdminPageState> state;

    // Method and target of the requests on record, in order of arrival. The targets start with
    // /ssr, which the paths given to expect() leave out: expecting "/ssr-user/topUp/..." is
    // recorded as "GET /ssr/ssr-user/topUp/...".
    QStringList requested() const
    {
        QStringList out;
        for (const auto &r : fake->requests)
            out << QString::fromLatin1(r.method + ' ' + r.target);
        return out;
    }

    // Every answered look-up that is still the newest redraws the card.
    bool lookUpAnswered(QSignalSpy &changed, int count = 1)
    {
        // The count is the total since the spy was made, not the number still to come: a test that
        // reuses its spy for a second answer passes 2. It returns at once when the signals are
        // already in, and gives false after 10 seconds.
        return QTest::qWaitFor([&] { return changed.size() >= count; }, 10000);
    }

    // Looks a user up through the normal path, so the state ends up exactly as after a real
    // answer.
    void load(const QString &email)
    {
        fake->expect("GET", u"/ssr-user/findByEmail/"_qs + HttpUtils::segment(email), found(email));
        // The spy has to exist before lookUp(), because a signal sent earlier is not counted.
        QSignalSpy changed(state.get(), &AdminPageState::changed);
        state->setSearch(email);
        state->lookUp();
        QVERIFY(lookUpAnswered(changed));
        QCOMPARE(state->account(), email);
        // Forget this look-up, so that requested() lists only what the test itself causes.
        fake->requests.clear();
    }

    // A request sent afterwards and answered: anything sent before it would be on record too.
    void probe()
    {
        const QString nobody = u"probe@vorlune.test"_qs;
        // The 404 has side effects: it empties the card, unloads the user and puts up the
        // look-up's error notice. Tests therefore compare the notice before they call probe().
        fake->expect("GET", u"/ssr-user/findByEmail/"_qs + nobody, FakeService::envelope(404, u"用户不存在"_qs));
        QSignalSpy changed(state.get(), &AdminPageState::changed);
        // Called with the address directly, so the probe needs no change to the search text.
        state->refData(nobody);
        QVERIFY(lookUpAnswered(changed));
    }

private slots:
    void init()
    {
        // Any warning fails the test. Qt drops these patterns after each test function, so they
        // are set again here.
        QTest::failOnWarning(QRegularExpression(u".*"_qs));
        fake = FakeService::serveClient();
        // The overlay outlives the rows; a notice left by the previous one would be taken for this
        // one's.
        Overlay::instance().dismiss();
        // Needed for every row, because a top-up answered with 401 or 440 removes the stored
        // token.
        QivCommon::setStorage(QString::fromLatin1(kUserTokenKey), kAdminToken);
        state = std::make_unique<AdminPageState>();
    }
    void cleanup()
    {
        // The page goes first, so it can no longer react while the fake's problems are read.
        state.reset();
        QVERIFY2(fake->problems().isEmpty(), qPrintable(fake->problems()));
    }

    // The rows pin the rule: a text of 19 characters or more is cut to 19 with a space in place of
    // the T, and a shorter one comes back unchanged. "2023-05-01T08:30:00.000+0800" becomes
    // "2023-05-01 08:30:00": the offset is cut off, not converted.
    void shortenTime_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("date and time") << QJsonValue(u"2024-01-31T23:59:59"_qs) << u"2024-01-31 23:59:59"_qs;
        QTest::newRow("milliseconds and offset") << QJsonValue(u"2023-05-01T08:30:00.000+0800"_qs) << u"2023-05-01 08:30:00"_qs;
        QTest::newRow("UTC") << QJsonValue(u"2023-05-01T08:30:00Z"_qs) << u"2023-05-01 08:30:00"_qs;
        QTest::newRow("already with a space") << QJsonValue(u"2023-05-01 08:30:00.123"_qs) << u"2023-05-01 08:30:00"_qs;
        // One character short of a full date and time, so even the T stays.
        QTest::newRow("18 characters: as it is") << QJsonValue(u"2023-05-01T08:30:0"_qs) << u"2023-05-01T08:30:0"_qs;
        QTest::newRow("date only") << QJsonValue(u"2023-05-01"_qs) << u"2023-05-01"_qs;
        QTest::newRow("empty text") << QJsonValue(QString()) << QString();
        // A number must come out with all its digits, not in exponent form.
        QTest::newRow("number") << QJsonValue(1714550400000.0) << u"1714550400000"_qs;
        QTest::newRow("boolean") << QJsonValue(true) << u"true"_qs;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QString();
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << QString();
    }
    void shortenTime()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, shown);
        QCOMPARE(AdminPageState::shortenTime(value), shown);
    }

    // Only a 200 whose data is an object with a usable email fills the card. Every other answer,
    // whatever its code, gives the same empty card and the same notice.
    void lookUp_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QStringList>("shown"); // account, registration time, due time
        const QStringList empty{{}, {}, {}};
        const QString me = u"user@vorlune.test"_qs;
        QTest::newRow("200 record")
            << FakeService::envelope(200, {}, record(me, u"2024-01-31T23:59:59"_qs, u"2023-05-01T08:30:00.000+0800"_qs))
            << QStringList{me, u"2024-01-31 23:59:59"_qs, u"2023-05-01 08:30:00"_qs};
        // Both times travel as JSON null here and show as empty texts; the account still counts as
        // found.
        QTest::newRow("200 record without times")
            << FakeService::envelope(200, {}, record(me, {}, QJsonValue::Null)) << QStringList{me, {}, {}};
        QTest::newRow("200 record with odd times")
            << FakeService::envelope(200, {}, record(me, 1714550400000.0, u"2025-01-01"_qs))
            << QStringList{me, u"1714550400000"_qs, u"2025-01-01"_qs};
        // An undefined email is left out of the record, while the next row sends it as null.
        QTest::newRow("200 record without email") << FakeService::envelope(200, {}, record(QJsonValue::Undefined, {}, {})) << empty;
        QTest::newRow("200 record with email null") << FakeService::envelope(200, {}, record(QJsonValue::Null, {}, {})) << empty;
        QTest::newRow("200 record with empty email") << FakeService::envelope(200, {}, record(QString(), {}, {})) << empty;
        // The email becomes a path segment of the later top-up, and ".." cannot be one, so such a
        // record counts as nobody found.
        QTest::newRow("200 record with email \"..\"") << FakeService::envelope(200, {}, record(u".."_qs, {}, {})) << empty;
        QTest::newRow("200 text") << FakeService::envelope(200, {}, me) << empty;
        QTest::newRow("200 null") << FakeService::envelope(200, {}, QJsonValue::Null) << empty;
        QTest::newRow("200 list") << FakeService::envelope(200, {}, QJsonArray{record(me, {}, {})}) << empty;
        QTest::newRow("404") << FakeService::envelope(404, u"用户不存在"_qs) << empty;
        QTest::newRow("403") << FakeService::envelope(403, u"无权限执行此操作"_qs) << empty;
        QTest::newRow("500") << FakeService::envelope(500, u"服务异常"_qs) << empty;
        // In a look-up, 401 and 440 are plain failures: the token stays and the login screen does
        // not open. topUpFailure() expects the opposite for the same codes.
        QTest::newRow("401: not the shared handler") << FakeService::envelope(401, u"用户未登录"_qs) << empty;
        QTest::newRow("440: not the shared handler") << FakeService::envelope(440, u"登录信息已过期"_qs) << empty;
        // An HTML page instead of the service's JSON envelope, as a gateway in between might send
        // it.
        QTest::newRow("-1") << Reply{502, "<html>Bad Gateway</html>", "text/html"} << empty;
    }
    void lookUp()
    {
        QFETCH(Reply, reply);
        QFETCH(QStringList, shown);
        load(kUser); // a loaded user, so a failure shows that it empties the card
        UiRecorder ui;
        // Created after load(), whose own look-up logs the same prefix; otherwise two lines would
        // match below.
        LogCapture log;
        const QString typed = u"user@vorlune.test"_qs;
        fake->expect("GET", u"/ssr-user/findByEmail/user@vorlune.test"_qs, reply);
        QSignalSpy changed(state.get(), &AdminPageState::changed);
        state->setSearch(typed);
        state->lookUp();
        QVERIFY(lookUpAnswered(changed));

        QCOMPARE(card(*state), shown);
        QCOMPARE(requested(), QStringList{u"GET /ssr/ssr-user/findByEmail/user@vorlune.test"_qs});
        // load() cleared the record, so index 0 is the look-up under test.
        QCOMPARE(fake->requests[0].header("token"), kAdminToken.toLatin1()); // the service decides
        QCOMPARE(log.lines.filter(u"账号信息>>>"_qs), QStringList{u"账号信息>>>"_qs + typed});
        // The expected account decides the notice: an empty one means the error, a filled one
        // means that no notice is up at all.
        if (shown.first().isEmpty())
            QCOMPARE(notice(), qMakePair(Overlay::Error, u"未查询到用户信息！"_qs));
        else
            QCOMPARE(notice(), qMakePair(Overlay::None, QString()));
        // Holds for every row, 401 and 440 included.
        QVERIFY(ui.navigations.isEmpty());
        QCOMPARE(storedToken(), kAdminToken);
        QCOMPARE(state->search(), typed);
    }

    // Each address has to stay a single path segment. A raw slash, hash or question mark would end
    // the segment early and change which address the service sees.
    void pathSegment_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("path"); // as sent, still percent-encoded
        QTest::newRow("ordinary address") << "demo@vorlune.test" << "demo@vorlune.test";
        QTest::newRow("slash") << "a/b@vorlune.test" << "a%2Fb@vorlune.test";
        QTest::newRow("hash") << "a#b@vorlune.test" << "a%23b@vorlune.test";
        // The typed percent sign becomes %25, so "%41" arrives as these three characters and is
        // not decoded to "A".
        QTest::newRow("question mark and percent") << "a?b%41@x.cn" << "a%3Fb%2541@x.cn";
        QTest::newRow("spaces kept: no trimming") << " demo@vorlune.test " << "%20demo@vorlune.test%20";
        QTest::newRow("dots inside") << "a..b@x.cn" << "a..b@x.cn";
        // These characters are allowed in a path segment as they are, so they are sent without
        // encoding.
        QTest::newRow("plus and sub-delims") << "a+b!$&'()*,;=:@x.cn" << "a+b!$&'()*,;=:@x.cn";
        // Encoded byte by byte from UTF-8: the first character alone gives %E7%94%A8.
        QTest::newRow("not ASCII") << "用户@例子.cn" << "%E7%94%A8%E6%88%B7@%E4%BE%8B%E5%AD%90.cn";
    }
    void pathSegment()
    {
        QFETCH(QString, typed);
        QFETCH(QString, path);
        // The looked-up record carries the same address: the top-up's path keeps it in one segment too.
        fake->expect("GET", u"/ssr-user/findByEmail/"_qs + path, found(typed));
        // The trailing 2 is the number sent for Quarter.
        fake->expect("GET", u"/ssr-user/topUp/"_qs + path + u"/2"_qs, FakeService::envelope(200, u"充值成功"_qs));
        // A successful top-up reloads the user, so the same look-up is expected a second time.
        fake->expect("GET", u"/ssr-user/findByEmail/"_qs + path, found(typed));
        QSignalSpy changed(state.get(), &AdminPageState::changed);
        state->setSearch(typed);
        state->lookUp();
        QVERIFY(lookUpAnswered(changed));
        QCOMPARE(state->account(), typed);
        state->topUp(AdminPageState::Quarter);
        // The spy still holds the first look-up's signal; the second one is the reload after the
        // top-up.
        QVERIFY(lookUpAnswered(changed, 2));
        QCOMPARE(requested(), (QStringList{u"GET /ssr/ssr-user/findByEmail/"_qs + path,
                                           u"GET /ssr/ssr-user/topUp/"_qs + path + u"/2"_qs,
                                           u"GET /ssr/ssr-user/findByEmail/"_qs + path}));
    }

    // Texts that cannot be one path segment would reach another endpoint: nobody is found.
    void notASegment_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("empty") << "";
        QTest::newRow("dot") << ".";
        QTest::newRow("two dots") << "..";
    }
    void notASegment()
    {
        QFETCH(QString, typed);
        // Starts from a filled card, so that emptying it is visible.
        load(kUser);
        LogCapture log;
        QSignalSpy changed(state.get(), &AdminPageState::changed);
        state->setSearch(typed);
        state->lookUp();
        // Checked without waiting: with no request to wait for, lookUp() settles before it
        // returns.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(card(*state), (QStringList{{}, {}, {}}));
        QCOMPARE(notice(), qMakePair(Overlay::Error, u"未查询到用户信息！"_qs));
        // The look-up is logged even though nothing is sent.
        QCOMPARE(log.lines.filter(u"账号信息>>>"_qs), QStringList{u"账号信息>>>"_qs + typed});
        probe();
        // Only the probe is on record, so the typed text caused no request.
        QCOMPARE(requested(), QStringList{u"GET /ssr/ssr-user/findByEmail/probe@vorlune.test"_qs});
    }

    // Covers both ways to have no user: none was ever loaded, or a failed look-up dropped the one
    // that was.
    void topUpWithoutUser_data()
    {
        QTest::addColumn<AdminPageState::Period>("period");
        QTest::addColumn<bool>("afterFailedLookUp");
        QTest::newRow("年度充值 before any look-up") << AdminPageState::Year << false;
        QTest::newRow("月份充值 before any look-up") << AdminPageState::Month << false;
        QTest::newRow("季度充值 after a failed look-up") << AdminPageState::Quarter << true;
    }
    void topUpWithoutUser()
    {
        QFETCH(AdminPageState::Period, period);
        QFETCH(bool, afterFailedLookUp);
        if (afterFailedLookUp) {
            load(kUser);
            probe(); // answered 404: the user is unloaded
            fake->requests.clear();
        }
        state->setSearch(kUser); // typed, but not looked up
        state->topUp(period);
        // Compared before the probe, whose 404 replaces this notice.
        QCOMPARE(notice(), qMakePair(Overlay::Error, u"请先查询用户信息！"_qs));
        // The refused call must not leave the flag on, or later top-ups would be blocked.
        QVERIFY(!state->topUpRunning());
        probe();
        QCOMPARE(requested(), QStringList{u"GET /ssr/ssr-user/findByEmail/probe@vorlune.test"_qs});
    }

    // The period is sent as the last path segment: 1 for a month, 2 for a quarter, 3 for a year.
    void topUpGoesToTheLoadedAccount_data()
    {
        QTest::addColumn<AdminPageState::Period>("period");
        QTest::addColumn<QString>("number");
        QTest::newRow("月份充值") << AdminPageState::Month << "1";
        QTest::newRow("季度充值") << AdminPageState::Quarter << "2";
        QTest::newRow("年度充值") << AdminPageState::Year << "3";
    }
    // The top-up uses the loaded account, not the search text. It then reloads that account once
    // to bring the new due time onto the card.
    void topUpGoesToTheLoadedAccount()
    {
        QFETCH(AdminPageState::Period, period);
        QFETCH(QString, number);
        load(kUser);
        QCOMPARE(card(*state), (QStringList{kUser, u"2024-01-31 23:59:59"_qs, u"2024-03-01 10:00:00"_qs}));
        state->setSearch(u"other@vorlune.test"_qs); // typed afterwards, never looked up

        const QString message = u"已为 demo@vorlune.test 充值，到期时间 2024-04-01 10:00:00"_qs;
        fake->expect("GET", u"/ssr-user/topUp/demo@vorlune.test/"_qs + number, FakeService::envelope(200, message, u"2024-04-01T10:00:00"_qs));
        // The due time moves from 1 March to 1 April, so the card check below passes only after
        // the reload has been shown.
        fake->expect("GET", u"/ssr-user/findByEmail/demo@vorlune.test"_qs,
                     found(kUser, u"2024-01-31T23:59:59"_qs, u"2024-04-01T10:00:00.000+0800"_qs));
        QList<QPair<Overlay::Kind, QString>> notices;
        // Collects each overlay change in order, because the end state alone would not tell
        // whether the notice was also up before the reload.
        connect(&Overlay::instance(), &Overlay::changed, state.get(), [&] { notices << notice(); });
        QSignalSpy changed(state.get(), &AdminPageState::changed);
        state->topUp(period);
        // On as soon as topUp() returns, before any answer; this is what blocks a second press.
        QVERIFY(state->topUpRunning());
        // The signal comes from the reload, so this one wait covers both calls.
        QVERIFY(lookUpAnswered(changed));

        QCOMPARE(requested(), (QStringList{u"GET /ssr/ssr-user/topUp/demo@vorlune.test/"_qs + number,
                                           u"GET /ssr/ssr-user/findByEmail/demo@vorlune.test"_qs}));
        QCOMPARE(fake->requests[0].header("token"), kAdminToken.toLatin1());
        QCOMPARE(card(*state), (QStringList{kUser, u"2024-01-31 23:59:59"_qs, u"2024-04-01 10:00:00"_qs}));
        QCOMPARE(state->search(), u"other@vorlune.test"_qs);
        QVERIFY(!state->topUpRunning());
        // Shown on the answer, and again after the reload's end hid it: it stays its full time.
        QCOMPARE(notices.value(0), qMakePair(Overlay::Success, message));
        // With no notices at all, value(0) above yields a default pair, and that check fails
        // before last() could read an empty list.
        QCOMPARE(notices.last(), qMakePair(Overlay::Success, message));
    }

    // Top-up failures have the outcomes that dealRes_data() in tst_common.cpp lists for the same
    // codes: 401 and 440 end the session, 500 shows the service's words as information, and other
    // codes show an error.
    void topUpFailure_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<Overlay::Kind>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("toLogin");
        QTest::newRow("401") << FakeService::envelope(401, u"用户未登录"_qs) << Overlay::Info << u"用户信息已过期，请重新登录！"_qs << true;
        QTest::newRow("440") << FakeService::envelope(440, u"登录信息已过期"_qs) << Overlay::Info << u"用户信息已过期，请重新登录！"_qs << true;
        QTest::newRow("500") << FakeService::envelope(500, u"充值失败"_qs) << Overlay::Info << u"充值失败"_qs << false;
        QTest::newRow("403") << FakeService::envelope(403, u"无权限执行此操作"_qs) << Overlay::Error << u"无权限执行此操作"_qs << false;
        QTest::newRow("-1") << Reply{502, "<html>Bad Gateway</html>", "text/html"} << Overlay::Error << u"未知错误"_qs << false;
    }
    void topUpFailure()
    {
        QFETCH(Reply, reply);
        QFETCH(Overlay::Kind, kind);
        QFETCH(QString, text);
        QFETCH(bool, toLogin);
        load(kUser);
        UiRecorder ui;
        fake->expect("GET", u"/ssr-user/topUp/demo@vorlune.test/1"_qs, reply);
        QSignalSpy running(state.get(), &AdminPageState::topUpRunningChanged);
        state->topUp(AdminPageState::Month);
        // No look-up follows a failed top-up, so the wait is on the running flag: one signal when
        // it goes on and one when it goes off.
        QTRY_VERIFY_WITH_TIMEOUT(running.size() == 2, 10000);

        QCOMPARE(notice(), qMakePair(kind, text));
        using Navigations = QList<QPair<Navigator::Op, QString>>;
        const Navigations toLoginScreen{{Navigator::ReplaceAll, u"/login"_qs}};
        QCOMPARE(ui.navigations, toLogin ? toLoginScreen : Navigations());
        // An expired session also loses its token; with any other failure the token stays.
        QCOMPARE(storedToken(), toLogin ? QString() : kAdminToken);
        QCOMPARE(state->account(), kUser); // the loaded user stays; no reload
        QCOMPARE(requested(), QStringList{u"GET /ssr/ssr-user/topUp/demo@vorlune.test/1"_qs});
    }

    // A second press while a top-up is on its way would add the time twice.
    void topUpPressedTwice()
    {
        load(kUser);
        Reply hang;
        // The fake takes the request but does not answer, so the top-up stays under way until it
        // is cancelled.
        hang.hang = true;
        fake->expect("GET", u"/ssr-user/topUp/demo@vorlune.test/1"_qs, hang);
        QSignalSpy received(fake.get(), &FakeService::requestReceived);
        state->topUp(AdminPageState::Month);
        // Waits until the request has reached the service, so that the later presses really meet a
        // call in progress.
        QVERIFY(received.wait(10000));
        state->topUp(AdminPageState::Month);
        // Another period is refused as well: the flag covers the page, not one button.
        state->topUp(AdminPageState::Year);
        QVERIFY(state->topUpRunning());

        // Ends the hanging call with a failure, which must turn the flag off again.
        HttpUtils::instance().cancelAll();
        QTRY_VERIFY_WITH_TIMEOUT(!state->topUpRunning(), 10000);
        QCOMPARE(notice(), qMakePair(Overlay::Error, u"连接被取消"_qs));
        probe();
        // One top-up on record: the extra presses were dropped, not queued until the first one
        // ended.
        QCOMPARE(requested(), (QStringList{u"GET /ssr/ssr-user/topUp/demo@vorlune.test/1"_qs,
                                           u"GET /ssr/ssr-user/findByEmail/probe@vorlune.test"_qs}));
    }

    // The card shows the newest look-up, whichever answer comes last.
    void lateAnswerOfAnOlderLookUp()
    {
        Reply hang;
        hang.hang = true;
        fake->expect("GET", u"/ssr-user/findByEmail/first@vorlune.test"_qs, hang);
        QSignalSpy received(fake.get(), &FakeService::requestReceived);
        state->setSearch(u"first@vorlune.test"_qs);
        state->lookUp();
        // The first request must be out before the second look-up starts, or their order would not
        // be certain.
        QVERIFY(received.wait(10000));

        const QString second = u"second@vorlune.test"_qs;
        fake->expect("GET", u"/ssr-user/findByEmail/"_qs + second, found(second));
        // Made after the first look-up, so it counts only what the second one and the late answer
        // cause.
        QSignalSpy changed(state.get(), &AdminPageState::changed);
        state->setSearch(second);
        state->lookUp();
        QVERIFY(lookUpAnswered(changed));
        QCOMPARE(state->account(), second);

        LogCapture log;
        HttpUtils::instance().cancelAll(); // the first look-up ends now, with a failure
        // The log line is the only sign that the late failure has arrived, because the page itself
        // must stay silent.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(u"请求异常"_qs), 10000);
        // Still the one signal from the second look-up: the old failure neither redraws the card
        // nor empties it.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(state->account(), second);
        QVERIFY(Overlay::instance().kind() != Overlay::Error);
    }

    // Leaving the page while a call runs: its answer reaches nobody.
    void pageGoneBeforeTheAnswer()
    {
        load(kUser);
        Reply hang;
        hang.hang = true;
        fake->expect("GET", u"/ssr-user/topUp/demo@vorlune.test/3"_qs, hang);
        QSignalSpy received(fake.get(), &FakeService::requestReceived);
        state->topUp(AdminPageState::Year);
        QVERIFY(received.wait(10000));
        // Destroys the page while its request is still open.
        state.reset();
        // With the page gone there is no signal to wait for, so the log has to show when the call
        // has ended.
        LogCapture log;
        HttpUtils::instance().cancelAll();
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(u"请求异常"_qs), 10000);
        // With the page alive, the same cancellation puts up an error notice, as
        // topUpPressedTwice() shows.
        QCOMPARE(Overlay::instance().kind(), Overlay::None);
    }
};

int main(int argc, char **argv)
{
    // Comes before the application object and before the first test stores a token.
    isolateUserSettings();
    QCoreApplication app(argc, argv);
    TstAdmin t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_admin.moc"
