/*
 * Tests two states against a scripted fake service: UserTimeState, which fetches and words the
 * remaining time, and VPNPackagePageState, which loads plans into three cards, lets one be chosen
 * and opens the payment address of an order. A test queues a reply, starts the call and waits for
 * HttpUtils::ended, which comes after the answer has been handled. It then reads the state, the
 * shared Overlay, and the dialogs, navigations and log lines caught by UiRecorder and LogCapture.
 * Those recorders are created before the call whose effects they are to catch.
 */
#include "fake_service.h"
#include "membership/user_time_state.h"
#include "membership/vpn_package_page_state.h"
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
// Takes raw JSON values so that a row can pass a number, a numeric string or null for the same
// field.
QJsonObject plan(const QJsonValue &name, const QJsonValue &amount, const QJsonValue &showAmount)
{
    return QJsonObject{{u"name"_qs, name}, {u"amount"_qs, amount}, {u"showAmount"_qs, showAmount}};
}

// The second amount is the string "28" and the others are numbers, so each test using this list
// covers both forms.
const QJsonArray kPlans{plan(u"月度会员"_qs, 12, 0), plan(u"季度会员"_qs, u"28"_qs, 2),
                        plan(u"年度会员"_qs, 98, 22)};


// Gives one text per card. A key missing from a card's map yields an empty string, which is how a
// card without a plan compares equal to QString().
QStringList cardTexts(const VPNPackagePageState &page, const char *key)
{
    QStringList out;
    for (const QVariant &c : page.cards())
        out << c.toMap().value(QString::fromLatin1(key)).toString();
    return out;
}

QList<bool> availability(const VPNPackagePageState &page)
{
    QList<bool> out;
    for (int i = 0; i < VPNPackagePageState::kCardCount; ++i)
        out << page.card(i).available;
    return out;
}
}

class TstMembership : public QObject
{
    Q_OBJECT
    std::unique_ptr<FakeService> fake;

    // The HTTP client tells when a call has ended, after its answer has been handled.
    bool waitForAnswer(QSignalSpy &answered)
    {
        // wait() counts only an emission that comes after it is called. That works because answers
        // are handled in the event loop: nothing may spin it between starting the request and this
        // line.
        return answered.wait(10000);
    }

    // Returns once everything queued before it has run.
    void flushQueued()
    {
        bool reached = false;
        // Events posted to one thread with equal priority run in the order they were posted, so
        // when this one has run, the earlier ones have too.
        QMetaObject::invokeMethod(this, [&] { reached = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(reached);
    }

    QStringList requested() const
    {
        QStringList out;
        for (const auto &r : fake->requests)
            out << QString::fromLatin1(r.method + ' ' + r.target);
        return out;
    }

    // A plans page whose list has been answered with reply.
    void loadPage(VPNPackagePageState &page, const Reply &reply)
    {
        fake->expect("GET", u"/ssr-pay-order/goodList"_qs, reply);
        page.initState();
        // The overlay is checked before the event loop runs, so initState() itself has to put it
        // up, not the arrival of the answer.
        QCOMPARE(Overlay::instance().kind(), Overlay::Busy);
        QCOMPARE(Overlay::instance().text(), u"正在获取商品信息"_qs);
        QSignalSpy answered(&HttpUtils::instance(), &HttpUtils::ended);
        QVERIFY(waitForAnswer(answered));
        QVERIFY(!page.loading());
    }

private slots:
    void init()
    {
        QTest::failOnWarning(QRegularExpression(u".*"_qs));
        fake = FakeService::serveClient();
        // The overlay is one object for the whole process and may still show the error of the
        // previous row. Stored values are not cleared here, so a test that checks the token writes
        // it first.
        Overlay::instance().dismiss();
    }
    void cleanup()
    {
        QVERIFY2(fake->problems().isEmpty(), qPrintable(fake->problems()));
    }

    // --- remaining time ---------------------------------------------------------------------

    void getTime_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("shown"); // what the card shows afterwards
        QTest::addColumn<bool>("logged");
        // This is also the text before any answer. The shown text is a value, two spaces and a
        // fixed ending: 30 becomes "30  后到期", and null or missing data becomes "无". Lists and
        // objects cannot be worded, so they leave the text alone and are logged.
        const QString unchanged = u"获取中...  后到期"_qs;
        QTest::newRow("200 words") << FakeService::envelope(200, {}, u"29天3小时"_qs) << u"29天3小时  后到期"_qs << false;
        QTest::newRow("200 number") << FakeService::envelope(200, {}, 30) << u"30  后到期"_qs << false;
        QTest::newRow("200 null") << FakeService::envelope(200, {}, QJsonValue::Null) << u"无  后到期"_qs << false;
        QTest::newRow("200 without data") << FakeService::envelope(200, u"ok"_qs) << u"无  后到期"_qs << false;
        QTest::newRow("200 list") << FakeService::envelope(200, {}, QJsonArray{1, 2}) << unchanged << true;
        QTest::newRow("200 object") << FakeService::envelope(200, {}, QJsonObject{{u"a"_qs, 1}}) << unchanged << true;
        QTest::newRow("401") << FakeService::envelope(401, u"用户未登录"_qs) << unchanged << false;
        QTest::newRow("500") << FakeService::envelope(500, u"服务异常"_qs) << unchanged << false;
        QTest::newRow("-1") << Reply{502, "<html>Bad Gateway</html>", "text/html"} << unchanged << false;
    }
    void getTime()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, shown);
        QFETCH(bool, logged);
        UiRecorder ui;
        LogCapture log;
        QivCommon::setStorage(QString::fromLatin1(kUserTokenKey), u"tok"_qs);
        fake->expect("GET", u"/ssr-user/dueDateTime"_qs, reply);
        UserTimeState state;
        QCOMPARE(state.dueText(), u"获取中...  后到期"_qs);
        QSignalSpy answered(&HttpUtils::instance(), &HttpUtils::ended);
        state.initState();
        QVERIFY(waitForAnswer(answered));

        QCOMPARE(state.dueText(), shown);
        // The exact list also shows that a failed answer is not followed by a second request.
        QCOMPARE(requested(), QStringList{u"GET /ssr/ssr-user/dueDateTime"_qs});
        QCOMPARE(fake->requests.first().header("token"), "tok");
        QCOMPARE(Overlay::instance().kind(), Overlay::None); // failures show no message
        QVERIFY(ui.dialogs.isEmpty());
        QVERIFY(ui.navigations.isEmpty());
        QCOMPARE(storedToken(), u"tok"_qs); // unlike the shared handler, 401 keeps the session
        QCOMPARE(log.contains(u"剩余时长无法显示"_qs), logged);
    }

    // choice is an index into the dialog's options: 0 is 确定, the only one, and -1 closes the
    // dialog without choosing. Only the first leads to the login page.
    void expired_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<bool>("toLogin");
        QTest::newRow("确定") << 0 << true;
        QTest::newRow("outside") << -1 << false;
    }
    void expired()
    {
        QFETCH(int, choice);
        QFETCH(bool, toLogin);
        UiRecorder ui;
        QivCommon::setStorage(QString::fromLatin1(kUserTokenKey), u"tok"_qs);
        fake->expect("GET", u"/ssr-user/dueDateTime"_qs, FakeService::envelope(440, u"登录信息已过期"_qs));
        UserTimeState state;
        state.getTime();
        QTRY_COMPARE(ui.dialogs.size(), 1);
        const auto d = ui.dialogs.first();
        QCOMPARE(d.kind, Dialogs::Alert);
        QCOMPARE(d.image, u"assets/imgs/dialog/error.png"_qs);
        QCOMPARE(d.title, u"登录信息已过期"_qs);
        QCOMPARE(d.options, QStringList{u"确定"_qs});

        Dialogs::instance().respond(d.id, choice);
        using Navigations = QList<QPair<Navigator::Op, QString>>;
        if (toLogin)
            QTRY_COMPARE(ui.navigations, (Navigations{{Navigator::ReplaceAll, u"/login"_qs}}));
        flushQueued(); // the dialog's answer is delivered through the event queue
        // In the row with -1 nothing is expected to happen, so this holds trivially until the
        // dialog's answer has been delivered; flushQueued() above makes it meaningful. In the
        // other row it rules out a second navigation.
        QCOMPARE(ui.navigations.size(), toLogin ? 1 : 0);
        QCOMPARE(state.dueText(), u"获取中...  后到期"_qs);
        QCOMPARE(storedToken(), u"tok"_qs); // the next login overwrites it
        QCOMPARE(Overlay::instance().kind(), Overlay::None);
    }

    void expiredTwiceShowsOneDialog()
    {
        UiRecorder ui;
        LogCapture log;
        fake->expect("GET", u"/ssr-user/dueDateTime"_qs, FakeService::envelope(440, {}));
        fake->expect("GET", u"/ssr-user/dueDateTime"_qs, FakeService::envelope(440, {}));
        UserTimeState state;
        state.getTime();
        state.getTime(); // a quick second click on refresh
        // The first answer alone would bring the dialog count to 1, so the test waits for a log
        // line from each of the two calls before counting.
        QTRY_COMPARE(log.lines.filter(u"请求地址:"_qs).size(), 2);
        QCOMPARE(ui.dialogs.size(), 1);
        Dialogs::instance().respond(ui.dialogs.first().id, -1);
        // once closed, the next expiry asks again
        fake->expect("GET", u"/ssr-user/dueDateTime"_qs, FakeService::envelope(440, {}));
        state.getTime();
        QTRY_COMPARE(ui.dialogs.size(), 2);
        Dialogs::instance().respond(ui.dialogs.last().id, -1);
    }

    void answerAfterPanelIsGoneIsDropped()
    {
        UiRecorder ui;
        // 440 is the status that opens a dialog, so an answer still reaching the deleted state
        // would show up in ui.dialogs.
        fake->expect("GET", u"/ssr-user/dueDateTime"_qs, FakeService::envelope(440, {}));
        // On the heap because it is deleted in the middle of its own call: the lambda connected to
        // requestReceived owns it from here on, and nothing after getTime() may touch the pointer.
        auto *state = new UserTimeState;
        // The home screen goes away while the service is answering.
        connect(fake.get(), &FakeService::requestReceived, state, [state] { delete state; });
        QSignalSpy answered(&HttpUtils::instance(), &HttpUtils::ended);
        state->getTime();
        // The client still reports the end of the call although the state that started it no
        // longer exists.
        QVERIFY(waitForAnswer(answered));
        QVERIFY(ui.dialogs.isEmpty());
    }

    // --- membership plans -------------------------------------------------------------------

    void freshPage()
    {
        // Before a list has arrived the page shows an amount of 10, yet no card is available.
        // canPay() must follow the cards and not the amount, so pay() sends nothing.
        VPNPackagePageState page;
        QCOMPARE(page.selectedIndex(), 0);
        QCOMPARE(page.selectedAmount(), u"10"_qs);
        QCOMPARE(page.payText(), u"立即以10元充值"_qs);
        QCOMPARE(cardTexts(page, "name"), QStringList(3));
        QCOMPARE(availability(page), (QList<bool>{false, false, false}));
        QVERIFY(!page.canPay());
        page.select(2); // no plan there yet
        page.pay();     // nothing to buy yet
        QCOMPARE(page.selectedIndex(), 0);
        QVERIFY(fake->requests.isEmpty());
    }

    void plans_data()
    {
        QTest::addColumn<QJsonValue>("data");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("prices");
        QTest::addColumn<QStringList>("pills");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("payText");
        QTest::addColumn<QString>("logged");
        QTest::newRow("three") << QJsonValue(kPlans)
            << QStringList{u"月度会员"_qs, u"季度会员"_qs, u"年度会员"_qs}
            << QStringList{u"¥12"_qs, u"¥28"_qs, u"¥98"_qs}
            << QStringList{u"已减0元"_qs, u"已减2元"_qs, u"已减22元"_qs}
            << 0 << u"立即以12元充值"_qs << QString();
        QJsonArray four = kPlans;
        four.append(plan(u"终身会员"_qs, 998, 100));
        QTest::newRow("four: first three") << QJsonValue(four)
            << QStringList{u"月度会员"_qs, u"季度会员"_qs, u"年度会员"_qs}
            << QStringList{u"¥12"_qs, u"¥28"_qs, u"¥98"_qs}
            << QStringList{u"已减0元"_qs, u"已减2元"_qs, u"已减22元"_qs}
            << 0 << u"立即以12元充值"_qs << QString();
        QTest::newRow("two") << QJsonValue(QJsonArray{kPlans[0], kPlans[1]})
            << QStringList{u"月度会员"_qs, u"季度会员"_qs, QString()}
            << QStringList{u"¥12"_qs, u"¥28"_qs, QString()}
            << QStringList{u"已减0元"_qs, u"已减2元"_qs, QString()}
            << 0 << u"立即以12元充值"_qs << u"套餐列表只有2个套餐"_qs;
        // A null showAmount leaves the pill empty, while a 0 as in the first of kPlans is shown as
        // 已减0元. Neither makes the plan unavailable, and 9.9 keeps its fraction in the price and on
        // the button.
        QTest::newRow("fractions, no discount") << QJsonValue(QJsonArray{plan(u"周卡"_qs, 9.9, QJsonValue::Null), kPlans[1], kPlans[2]})
            << QStringList{u"周卡"_qs, u"季度会员"_qs, u"年度会员"_qs}
            << QStringList{u"¥9.9"_qs, u"¥28"_qs, u"¥98"_qs}
            << QStringList{QString(), u"已减2元"_qs, u"已减22元"_qs}
            << 0 << u"立即以9.9元充值"_qs << QString();
        // The first entry is no object and the third has no amount, so both slots stay empty and
        // plan 2 keeps its own slot instead of moving up. The selection falls on the first usable
        // card, index 1, and the log counts entries from 1.
        QTest::newRow("first unusable") << QJsonValue(QJsonArray{u"月度会员"_qs, kPlans[1], plan(u"x"_qs, QJsonValue::Null, 1)})
            << QStringList{QString(), u"季度会员"_qs, QString()}
            << QStringList{QString(), u"¥28"_qs, QString()}
            << QStringList{QString(), u"已减2元"_qs, QString()}
            << 1 << u"立即以28元充值"_qs << u"无法识别的套餐（第1个）：月度会员"_qs;
        // An empty list and a value that is no list end alike: no cards, the starting amount of
        // 10, and a log line that counts 0 plans.
        QTest::newRow("empty list") << QJsonValue(QJsonArray{})
            << QStringList(3) << QStringList(3) << QStringList(3)
            << 0 << u"立即以10元充值"_qs << u"套餐列表只有0个套餐"_qs;
        QTest::newRow("not a list") << QJsonValue(u"暂无"_qs)
            << QStringList(3) << QStringList(3) << QStringList(3)
            << 0 << u"立即以10元充值"_qs << u"套餐列表只有0个套餐"_qs;
    }
    void plans()
    {
        QFETCH(QJsonValue, data);
        QFETCH(QStringList, names);
        QFETCH(QStringList, prices);
        QFETCH(QStringList, pills);
        QFETCH(int, selected);
        QFETCH(QString, payText);
        QFETCH(QString, logged);
        LogCapture log;
        VPNPackagePageState page;
        loadPage(page, FakeService::envelope(200, {}, data));
        QCOMPARE(cardTexts(page, "name"), names);
        QCOMPARE(cardTexts(page, "price"), prices);
        QCOMPARE(cardTexts(page, "pill"), pills);
        QCOMPARE(page.selectedIndex(), selected);
        QCOMPARE(page.payText(), payText);
        // An empty logged column means the log is not checked, not that it has to be empty.
        if (!logged.isEmpty())
            QVERIFY2(log.contains(logged), qPrintable(log.lines.join(u'\n')));
        const bool none = prices == QStringList(3);
        QCOMPARE(page.canPay(), !none);
        QCOMPARE(page.loadError(), none ? u"暂无可购买的套餐"_qs : QString());
        // a slot without a plan cannot be chosen
        for (int i = 0; i < VPNPackagePageState::kCardCount; ++i) {
            page.select(i);
            // The expected index moves only for a usable card. In the row "two" it goes to 0, then
            // 1, and select(2) leaves it at 1.
            if (page.card(i).available)
                selected = i;
            QCOMPARE(page.selectedIndex(), selected);
        }
    }

    void listFailure()
    {
        VPNPackagePageState page;
        loadPage(page, FakeService::envelope(500, u"服务器繁忙"_qs));
        QCOMPARE(page.loadError(), u"服务器繁忙"_qs);
        QVERIFY(!page.canPay());
        // A failed load keeps the starting amount. The second loadPage() runs on the same page, so
        // it also shows that the earlier error text is cleared.
        QCOMPARE(page.payText(), u"立即以10元充值"_qs);
        // trying again loads the list
        loadPage(page, FakeService::envelope(200, {}, kPlans));
        QCOMPARE(page.loadError(), QString());
        QCOMPARE(page.payText(), u"立即以12元充值"_qs);
        QVERIFY(page.canPay());
    }

    void selectReadsTheAmount()
    {
        VPNPackagePageState page;
        loadPage(page, FakeService::envelope(200, {}, QJsonArray{plan(u"a"_qs, 30, 1), kPlans[1], kPlans[2]}));
        QCOMPARE(page.payText(), u"立即以30元充值"_qs);
        page.select(2);
        QCOMPARE(page.selectedIndex(), 2);
        QCOMPARE(page.payText(), u"立即以98元充值"_qs);
        page.select(0);
        QCOMPARE(page.selectedAmount(), u"30"_qs);
        // Indexes just past either end of the three cards are ignored, and the earlier choice of 0
        // stays.
        page.select(3);
        page.select(-1);
        QCOMPARE(page.selectedIndex(), 0);
    }

    void order_data()
    {
        QTest::addColumn<int>("card");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QStringList>("opened");
        QTest::addColumn<int>("notice");
        QTest::addColumn<QString>("noticeText");
        QTest::addColumn<QString>("logged");
        const QString pay = u"http://127.0.0.1:1/pay/abc?x=1"_qs;
        // The row names count cards from 1 and the card column from 0, so "card 3" is index 2.
        QTest::newRow("card 3, 200") << 2 << FakeService::envelope(200, u"订单已创建"_qs, pay)
                                     << QStringList{pay} << int(Overlay::None) << QString() << QString();
        QTest::newRow("card 1, https") << 0 << FakeService::envelope(200, {}, u"https://pay.example/o/1"_qs)
                                       << QStringList{u"https://pay.example/o/1"_qs} << int(Overlay::None) << QString() << QString();
        QTest::newRow("500") << 1 << FakeService::envelope(500, u"订单创建失败，请稍后重试"_qs)
                             << QStringList{} << int(Overlay::Error) << u"订单创建失败，请稍后重试"_qs << QString();
        // An expired session only puts the service's text in the overlay here; unlike
        // UserTimeState, the page does not navigate to the login.
        QTest::newRow("440") << 1 << FakeService::envelope(440, u"登录信息已过期"_qs)
                             << QStringList{} << int(Overlay::Error) << u"登录信息已过期"_qs << QString();
        QTest::newRow("-1") << 0 << Reply{502, "<html/>", "text/html"}
                            << QStringList{} << int(Overlay::Error) << u"未知错误"_qs << QString();
        // Only http and https addresses reach the browser. Anything else, including data that is
        // no string, ends in the same error text, and opened stays empty.
        QTest::newRow("file address") << 0 << FakeService::envelope(200, {}, u"file:///etc/passwd"_qs)
                                      << QStringList{} << int(Overlay::Error) << u"支付地址无效"_qs
                                      << u"Not opening an address that is not http or https: file:///etc/passwd"_qs;
        QTest::newRow("custom scheme") << 0 << FakeService::envelope(200, {}, u"alipays://platformapi/startapp"_qs)
                                       << QStringList{} << int(Overlay::Error) << u"支付地址无效"_qs << QString();
        QTest::newRow("no address") << 0 << FakeService::envelope(200, {}, QJsonArray{})
                                    << QStringList{} << int(Overlay::Error) << u"支付地址无效"_qs << QString();
    }
    void order()
    {
        QFETCH(int, card);
        QFETCH(Reply, reply);
        QFETCH(QStringList, opened);
        QFETCH(int, notice);
        QFETCH(QString, noticeText);
        QFETCH(QString, logged);
        UiRecorder ui;
        LogCapture log;
        VPNPackagePageState page;
        loadPage(page, FakeService::envelope(200, {}, kPlans));
        page.select(card);
        // The service is given the card's position counted from 1, not a plan name or amount:
        // index 2 asks for /ssr-pay-order/recharge2/3.
        const QString path = u"/ssr-pay-order/recharge2/"_qs + QString::number(card + 1);
        fake->expect("GET", path, reply);
        page.pay();
        QVERIFY(!page.canPay());
        page.pay(); // a second press while the order is made: no second order (the fake refuses it)
        QCOMPARE(Overlay::instance().kind(), Overlay::Busy);
        QCOMPARE(Overlay::instance().text(), u"正在创建订单..."_qs);
        // Created after pay() without missing anything, since the answer can only be handled once
        // waitForAnswer() spins the event loop.
        QSignalSpy answered(&HttpUtils::instance(), &HttpUtils::ended);
        QVERIFY(waitForAnswer(answered));

        // last() is needed because the plan list was requested first.
        QCOMPARE(requested().last(), u"GET /ssr"_qs + path);
        QStringList urls;
        for (const QUrl &u : ui.opened)
            urls << u.toString();
        QCOMPARE(urls, opened);
        QCOMPARE(int(Overlay::instance().kind()), notice);
        if (notice != Overlay::None)
            QCOMPARE(Overlay::instance().text(), noticeText);
        if (!logged.isEmpty())
            QVERIFY(log.contains(logged));
        // the page stays as it was and usable
        QCOMPARE(page.selectedIndex(), card);
        QVERIFY(page.canPay());
        QVERIFY(ui.navigations.isEmpty());
    }

    // No browser takes the payment page: the order is made, and a dialog offers its address.
    void orderWithoutABrowser()
    {
        UiRecorder ui;
        // Makes opening an address fail, so the page has to fall back to the dialog. The order
        // itself has succeeded, which is why no error overlay is expected.
        ui.browserMissing = true;
        VPNPackagePageState page;
        loadPage(page, FakeService::envelope(200, {}, kPlans));
        fake->expect("GET", u"/ssr-pay-order/recharge2/1"_qs,
                     FakeService::envelope(200, u"订单已创建"_qs, u"http://127.0.0.1:1/pay/a b"_qs));
        page.pay();
        QTRY_COMPARE(ui.dialogs.size(), 1);
        QCOMPARE(ui.dialogs[0].kind, Dialogs::Link);
        QCOMPARE(ui.dialogs[0].title, u"无法打开浏览器"_qs);
        // The address is shown in encoded form: the space in "a b" has become %20, so the copied
        // link is a complete one.
        QCOMPARE(ui.dialogs[0].message, u"http://127.0.0.1:1/pay/a%20b"_qs);
        QCOMPARE(ui.dialogs[0].options, (QStringList{u"关闭"_qs, u"复制链接"_qs}));
        QCOMPARE(Overlay::instance().kind(), Overlay::None);
        // Index 1 is 复制链接, the second option. The notice about copying arrives through the event
        // loop, hence the retrying comparison.
        Dialogs::instance().respond(ui.dialogs[0].id, 1); // copied by the dialog
        QTRY_COMPARE(Overlay::instance().text(), u"链接已复制"_qs);
        QVERIFY(page.canPay());
    }
};

// The settings are isolated before any test runs, because several of them write a token to
// storage. The exit code is non-zero when a test fails.
int main(int argc, char **argv)
{
    isolateUserSettings();
    QCoreApplication app(argc, argv);
    TstMembership t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_membership.moc"
