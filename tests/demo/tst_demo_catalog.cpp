/*
 * Drives a locally started demo service over HTTP through a shared harness and checks its JSON
 * answers and payment pages from the outside. Before each test or data row a fresh start with the
 * default test options leaves a user token and an admin token behind; tests that need another
 * version, port or membership length start again with their own options. Requests then go out
 * under the user token, while the admin token serves to read back the account's stored due date.
 * The payment tests chain their requests, since the address returned by the order is what the page
 * and confirmation calls use.
 */
#include "demo_client.h"

#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

// Version, lines, core configurations, plans and the payment loop of the demo service.
class TestDemoCatalog : public QObject
{
    Q_OBJECT

    DemoHarness h;
    // Both tokens are overwritten by each startWith(), so requests should read these members after
    // the last start instead of keeping copies from an earlier one.
    QString userToken;
    QString adminToken;

    // Reads the demo user's due date through the admin lookup, which gives the exact timestamp
    // where the user's own dueDateTime gives display text. The @ in the address is percent-encoded
    // because it sits in the URL path. An answer without the field yields an empty string, not an
    // error.
    QString userDueDate()
    {
        return h.get(QStringLiteral("/ssr/ssr-user/findByEmail/demo%40vorlune.test"), adminToken)
            .data().toObject().value(QStringLiteral("dueDate")).toString();
    }

    // Starts the harness and logs in both accounts; false means the start failed or a login gave
    // no token. Call it inside QVERIFY, because the tests assume that both tokens are filled.
    bool startWith(const DemoOptions &options)
    {
        if (!h.start(options))
            return false;
        userToken = h.login(QStringLiteral("demo@vorlune.test"), QStringLiteral("demo123"));
        adminToken = h.login(QStringLiteral("admin@vorlune.test"), QStringLiteral("admin123"));
        return !userToken.isEmpty() && !adminToken.isEmpty();
    }

private slots:
    // Qt Test calls this before every test function and every data row, so payments made by one
    // row don't carry into the next row's starting point. A failure here makes Qt Test skip the
    // test body.
    void init()
    {
        // The pattern matches any text, so a single Qt warning fails the running test. Qt forgets
        // the setting after each test function, which is why it is set here and not once for the
        // whole class.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QVERIFY(startWith(DemoHarness::testOptions()));
    }

    void version_data()
    {
        QTest::addColumn<QString>("latest");
        QTest::newRow("current") << QStringLiteral("1.0.3");
        QTest::newRow("newer") << QStringLiteral("1.0.4");
    }

    // Follows the advertised download address as a client would: the configured version must
    // appear both in the JSON answer and on the page that filePath leads to.
    void version()
    {
        QFETCH(QString, latest);
        DemoOptions options = DemoHarness::testOptions();
        options.latestVersion = latest;
        QVERIFY(startWith(options));
        const Answer a = h.get(QStringLiteral("/ssr/app/version")); // no session needed
        QCOMPARE(a.code(), 200);
        const QJsonObject data = a.data().toObject();
        QCOMPARE(data.value(QStringLiteral("version")).toString(), latest);
        const QString filePath = data.value(QStringLiteral("filePath")).toString();
        QCOMPARE(filePath, h.root() + QStringLiteral("/download"));
        // filePath is absolute, but h.get() is given paths throughout, so only the "/download"
        // part is passed on.
        const Answer page = h.get(QUrl(filePath).path());
        QCOMPARE(page.httpStatus, 200);
        QVERIFY(page.body.contains(latest.toUtf8()));
    }

    void v2rayConfig_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("socksPort");
        QTest::addColumn<bool>("chinaDirect");
        QTest::newRow("smart") << QStringLiteral("1") << 10808 << true;
        QTest::newRow("global") << QStringLiteral("2") << 10808 << false;
        QTest::newRow("smart, other port") << QStringLiteral("1") << 20808 << true;
    }

    // Takes the generated configuration apart piece by piece: one local SOCKS inbound on the
    // configured port, two outbounds in a fixed order, and the routing rules that the mode calls
    // for.
    void v2rayConfig()
    {
        QFETCH(QString, mode);
        QFETCH(int, socksPort);
        QFETCH(bool, chinaDirect);
        DemoOptions options = DemoHarness::testOptions();
        options.socksPort = quint16(socksPort);
        QVERIFY(startWith(options));

        const Answer a = h.get(QStringLiteral("/ssr/ssr-line/v2rayConfig/11/") + mode, userToken);
        QCOMPARE(a.code(), 200);
        // The configuration travels as text inside the JSON answer, so it has to be parsed a
        // second time. If that fails, object() is merely empty, and the error comparison below
        // reports the real cause before any field is looked at.
        QVERIFY(a.data().isString());
        QJsonParseError error;
        const QJsonObject config = QJsonDocument::fromJson(a.data().toString().toUtf8(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);

        QCOMPARE(config.value(QStringLiteral("log"))[QStringLiteral("loglevel")].toString(), QStringLiteral("warning"));
        const QJsonArray inbounds = config.value(QStringLiteral("inbounds")).toArray();
        QCOMPARE(inbounds.size(), 1);
        const QJsonObject in = inbounds[0].toObject();
        QCOMPARE(in.value(QStringLiteral("protocol")).toString(), QStringLiteral("socks"));
        QCOMPARE(in.value(QStringLiteral("listen")).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(in.value(QStringLiteral("port")).toInt(), socksPort);

        QStringList outbounds;
        for (const QJsonValue &o : config.value(QStringLiteral("outbounds")).toArray()) {
            QCOMPARE(o[QStringLiteral("protocol")].toString(), QStringLiteral("freedom"));
            outbounds.append(o[QStringLiteral("tag")].toString());
        }
        QCOMPARE(outbounds, (QStringList{QStringLiteral("proxy"), QStringLiteral("direct")}));

        // Where each rule sends traffic, in order: China direct only in smart mode, then the proxy.
        QStringList routes;
        for (const QJsonValue &r : config.value(QStringLiteral("routing"))[QStringLiteral("rules")].toArray()) {
            const QJsonArray domains = r[QStringLiteral("domain")].toArray();
            routes.append((domains.isEmpty() ? QStringLiteral("*") : domains.toVariantList().value(0).toString())
                          + QStringLiteral("->") + r[QStringLiteral("outboundTag")].toString());
        }
        QStringList expected{QStringLiteral("*->proxy")};
        if (chinaDirect)
            expected.prepend(QStringLiteral("geosite:cn->direct"));
        QCOMPARE(routes, expected);
    }

    void coreAcceptsConfig_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("smart") << QStringLiteral("1");
        QTest::newRow("global") << QStringLiteral("2");
    }

    // Hands the generated configuration to a real v2ray binary in its check-only mode, and skips
    // where none is installed. This catches structure the core rejects, which the field checks in
    // v2rayConfig() cannot show.
    void coreAcceptsConfig()
    {
        QFETCH(QString, mode);
        const QString core = QStandardPaths::findExecutable(QStringLiteral("v2ray"));
        if (core.isEmpty())
            QSKIP("no v2ray on PATH");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The smallest geosite.dat with a "CN" list (protobuf: entry { country_code, domain { type 2, "cn" } }).
        QFile geosite(dir.filePath(QStringLiteral("geosite.dat")));
        QVERIFY(geosite.open(QIODevice::WriteOnly));
        geosite.write(QByteArray::fromHex("0a0c0a02434e120608021202636e"));
        // Closing flushes the data to disk; the core is a separate process and would otherwise
        // risk reading a short file. The same holds for the configuration below.
        geosite.close();
        QFile config(dir.filePath(QStringLiteral("config.json")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(h.get(QStringLiteral("/ssr/ssr-line/v2rayConfig/12/") + mode, userToken).data().toString().toUtf8());
        config.close();

        QProcess test;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Points the core at the temporary directory for its geosite data, so the smart-mode rule
        // resolves against the small list written above and not against whatever is installed on
        // the machine.
        env.insert(QStringLiteral("V2RAY_LOCATION_ASSET"), dir.path());
        test.setProcessEnvironment(env);
        test.setWorkingDirectory(dir.path());
        test.start(core, {QStringLiteral("-test"), QStringLiteral("-config"), config.fileName()});
        // Gives the core end-of-file on standard input, so it can't sit waiting for input until
        // the 30-second limit.
        test.closeWriteChannel();
        QVERIFY(test.waitForFinished(30000));
        // Both streams are joined so that the success text is found on either one, and so that a
        // failure prints everything the core said.
        const QByteArray output = test.readAllStandardOutput() + test.readAllStandardError();
        QVERIFY2(test.exitCode() == 0 && output.contains("Configuration OK"), output.constData());
    }

    // Each path is the line and mode tail of the URL. A line that isn't a number gets the same
    // text as an unknown one, and modes 0 and 3 sit just outside the accepted 1 and 2.
    void v2rayConfigRefusals_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("text");
        QTest::newRow("unknown line") << QStringLiteral("999/1") << QStringLiteral("线路不存在");
        QTest::newRow("line not a number") << QStringLiteral("hk/1") << QStringLiteral("线路不存在");
        QTest::newRow("mode 0") << QStringLiteral("11/0") << QStringLiteral("代理模式错误");
        QTest::newRow("mode 3") << QStringLiteral("11/3") << QStringLiteral("代理模式错误");
    }

    void v2rayConfigRefusals()
    {
        QFETCH(QString, path);
        QFETCH(QString, text);
        const Answer a = h.get(QStringLiteral("/ssr/ssr-line/v2rayConfig/") + path, userToken);
        QCOMPARE(a.code(), 500);
        QCOMPARE(a.text(), text);
    }

    // Checks the shape of every line, then the spread over the whole list: ids are unique, while
    // names may repeat as long as at least six differ.
    void lines()
    {
        const QJsonArray first = h.get(QStringLiteral("/ssr/ssr-line/lines"), userToken).data().toArray();
        QVERIFY(first.size() >= 8);
        QSet<int> ids;
        QSet<QString> names;
        int abnormal = 0, withoutStatus = 0;
        for (const QJsonValue &v : first) {
            const QJsonObject l = v.toObject();
            // The type is checked before the value is used, because toInt() turns a missing or
            // non-numeric field into 0 without complaint.
            QVERIFY(l.value(QStringLiteral("id")).isDouble());
            ids.insert(l.value(QStringLiteral("id")).toInt());
            const QString name = l.value(QStringLiteral("lineName")).toString();
            QVERIFY2(QRegularExpression(QStringLiteral("^[a-z]{2}$")).match(name).hasMatch(), qPrintable(name));
            names.insert(name);
            QVERIFY(!l.value(QStringLiteral("lineRegion")).toString().isEmpty());
            QVERIFY(l.value(QStringLiteral("ssrAddress")).toString().endsWith(QStringLiteral(".demo.vorlune.test")));
            QVERIFY(l.value(QStringLiteral("tags")).isString());
            QVERIFY(l.value(QStringLiteral("userCount")).isDouble());
            QVERIFY(l.value(QStringLiteral("userCount")).toInt() >= 0);
            // Absence is tested first, since a missing status would read as 0 and look like an
            // ordinary one. The list must hold exactly one line without the field and exactly one
            // with -1.
            if (!l.contains(QStringLiteral("status")))
                ++withoutStatus;
            else if (l.value(QStringLiteral("status")).toInt() == -1)
                ++abnormal;
        }
        QCOMPARE(ids.size(), first.size());
        QVERIFY(names.size() >= 6);
        QCOMPARE(abnormal, 1);
        QCOMPARE(withoutStatus, 1);

        // The counts move between calls (a random walk: a few calls make a standstill unthinkable).
        const auto counts = [](const QJsonArray &lines) {
            QList<int> out;
            for (const QJsonValue &v : lines)
                out.append(v[QStringLiteral("userCount")].toInt());
            return out;
        };
        bool moved = false;
        // Every new answer is compared with the first one, and the loop ends at the first
        // difference, after five calls at most. Counts are compared by position, so a changed line
        // order would also pass as movement.
        for (int i = 0; i < 5 && !moved; ++i)
            moved = counts(h.get(QStringLiteral("/ssr/ssr-line/lines"), userToken).data().toArray()) != counts(first);
        QVERIFY(moved);
    }

    void plans()
    {
        const Answer a = h.get(QStringLiteral("/ssr/ssr-pay-order/goodList"), userToken);
        QCOMPARE(a.code(), 200);
        const QJsonArray plans = a.data().toArray();
        QCOMPARE(plans.size(), 3);
        QStringList names;
        // A set drops duplicates, so three entries at the end prove that no two plans cost the
        // same.
        QSet<double> amounts;
        for (const QJsonValue &p : plans) {
            names.append(p[QStringLiteral("name")].toString());
            QVERIFY(p[QStringLiteral("amount")].isDouble());
            QVERIFY(p[QStringLiteral("showAmount")].isDouble());
            amounts.insert(p[QStringLiteral("amount")].toDouble());
        }
        QCOMPARE(names, (QStringList{QStringLiteral("月度会员"), QStringLiteral("季度会员"), QStringLiteral("年度会员")}));
        QCOMPARE(amounts.size(), 3);
    }

    // The plan number is what the order request sends; months is how far the due date must move.
    // The two agree only for plan 1: plan 2 adds 3 months and plan 3 adds 12.
    void paymentLoop_data()
    {
        QTest::addColumn<int>("plan");
        QTest::addColumn<int>("months");
        QTest::addColumn<QString>("name");
        QTest::newRow("month") << 1 << 1 << QStringLiteral("月度会员");
        QTest::newRow("quarter") << 2 << 3 << QStringLiteral("季度会员");
        QTest::newRow("year") << 3 << 12 << QStringLiteral("年度会员");
    }

    // Walks one purchase from order to payment page to confirmation, then confirms again. The due
    // date is read after each step, so it is clear that only the first confirmation extends the
    // membership.
    void paymentLoop()
    {
        QFETCH(int, plan);
        QFETCH(int, months);
        QFETCH(QString, name);
        const auto days = [this] {
            const QString text = h.get(QStringLiteral("/ssr/ssr-user/dueDateTime"), userToken).data().toString();
            // Takes the leading day count, so text starting with "30天" gives 30. Text without it
            // gives 0, which the check on daysBefore then catches.
            return QRegularExpression(QStringLiteral("^(\\d+)天")).match(text).captured(1).toInt();
        };
        const int daysBefore = days();
        QVERIFY(daysBefore > 0);
        const QString dueBefore = userDueDate();

        const Answer order = h.get(QStringLiteral("/ssr/ssr-pay-order/recharge2/%1").arg(plan), userToken);
        QCOMPARE(order.code(), 200);
        const QString address = order.data().toString();
        QVERIFY2(QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:%1/pay/[0-9a-f]{32}$")
                                        .arg(h.service().port())).match(address).hasMatch(),
                 qPrintable(address));
        const QString path = QUrl(address).path();

        // The page and the confirmation are requested without a token; the 32-digit part of the
        // path is what identifies the order.
        const Answer page = h.get(path);
        QCOMPARE(page.httpStatus, 200);
        const QString html = QString::fromUtf8(page.body);
        QVERIFY(html.contains(name));
        QVERIFY(html.contains(QStringLiteral("确认支付")));
        QVERIFY(html.contains(QStringLiteral("action=\"%1/confirm\"").arg(path)));
        QCOMPARE(userDueDate(), dueBefore); // looking does not pay

        const Answer paid = h.post(path + QStringLiteral("/confirm"), {});
        QCOMPARE(paid.httpStatus, 200);
        QVERIFY(QString::fromUtf8(paid.body).contains(QStringLiteral("支付成功")));
        // The new date is counted from the old due date, not from today. addMonths() follows the
        // calendar and clamps to the month's end, so 31 January plus one month is the last day of
        // February. The format has to match the service's text exactly, as the strings are
        // compared.
        const QString dueAfter = QDateTime::fromString(dueBefore, Qt::ISODate).addMonths(months)
                                     .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
        QCOMPARE(userDueDate(), dueAfter);
        // No month is shorter than 28 days, so this is a floor that holds on any date: 28 more
        // days for a month, 84 for a quarter, 336 for a year.
        QVERIFY(days() >= daysBefore + 28 * months);

        // A repeated confirmation still answers 200, but with the already-paid text and an
        // unchanged due date, and the page no longer offers the confirm button's text.
        const Answer again = h.post(path + QStringLiteral("/confirm"), {});
        QCOMPARE(again.httpStatus, 200);
        QVERIFY(QString::fromUtf8(again.body).contains(QStringLiteral("该订单已支付")));
        QCOMPARE(userDueDate(), dueAfter);
        QVERIFY(!QString::fromUtf8(h.get(path).body).contains(QStringLiteral("确认支付")));
    }

    void expiredMembership()
    {
        DemoOptions options = DemoHarness::testOptions();
        // Zero days makes the membership expired from the start, so the refusal can be tested
        // without waiting.
        options.userDays = 0;
        QVERIFY(startWith(options));
        const QString config = QStringLiteral("/ssr/ssr-line/v2rayConfig/11/1");
        QCOMPARE(h.get(QStringLiteral("/ssr/ssr-user/dueDateTime"), userToken).data().toString(),
                 QStringLiteral("已过期"));
        const Answer refused = h.get(config, userToken);
        QCOMPARE(refused.code(), 500);
        QCOMPARE(refused.text(), QStringLiteral("会员已过期，请充值后使用"));

        // Paying counts from now, not from the lapsed end.
        const QString path = QUrl(h.get(QStringLiteral("/ssr/ssr-pay-order/recharge2/1"), userToken)
                                      .data().toString()).path();
        QCOMPARE(h.post(path + QStringLiteral("/confirm"), {}).httpStatus, 200);
        const QDateTime due = QDateTime::fromString(userDueDate(), Qt::ISODate);
        const QDateTime expected = QDateTime::currentDateTime().addMonths(1);
        // The service and the test read the clock at different moments, so up to a minute's
        // difference either way is accepted.
        QVERIFY2(qAbs(due.secsTo(expected)) < 60, qPrintable(due.toString(Qt::ISODate)));
        QCOMPARE(h.get(config, userToken).code(), 200);
    }

    void paymentRefusals()
    {
        // 0 and 4 lie just outside the plans 1 to 3, and "x" is not a number; all three get the
        // same refusal.
        for (const char *plan : {"0", "4", "x"}) {
            const Answer a = h.get(QStringLiteral("/ssr/ssr-pay-order/recharge2/") + QLatin1String(plan), userToken);
            QCOMPARE(a.code(), 500);
            QCOMPARE(a.text(), QStringLiteral("套餐不存在"));
        }
        // The path has the same shape as a real order address, so the 404 concerns an order that
        // doesn't exist and not a malformed URL. Payment pages report this in the HTTP status,
        // unlike the API refusals above, which carry a code in the JSON answer.
        const QString unknown = QStringLiteral("/pay/") + QString(32, u'0');
        QCOMPARE(h.get(unknown).httpStatus, 404);
        QCOMPARE(h.post(unknown + QStringLiteral("/confirm"), {}).httpStatus, 404);
    }

    // Under /ssr the HTTP status stays 200 and the error sits in the answer's code: 404 for an
    // unknown path, 405 for a known path with the wrong method. Elsewhere the HTTP status itself
    // is 404 and code() is expected to be -1.
    void unknownRequests_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<int>("code");
        QTest::newRow("unknown endpoint") << QByteArray("GET") << QStringLiteral("/ssr/ssr-user/nothing") << 200 << 404;
        QTest::newRow("extra segment") << QByteArray("GET") << QStringLiteral("/ssr/app/version/2") << 200 << 404;
        QTest::newRow("wrong method") << QByteArray("POST") << QStringLiteral("/ssr/app/version") << 200 << 405;
        QTest::newRow("outside the API") << QByteArray("GET") << QStringLiteral("/nothing") << 404 << -1;
    }

    void unknownRequests()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(int, httpStatus);
        QFETCH(int, code);
        // Any verb other than GET is sent as a POST with an empty JSON object, so a row with a
        // third verb would need a new branch here.
        const Answer a = verb == "GET" ? h.get(path, userToken) : h.post(path, "{}", userToken);
        QCOMPARE(a.httpStatus, httpStatus);
        QCOMPARE(a.code(), code);
    }
};

// Runs the tests under QCoreApplication, which needs no display. The moc include has to follow
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDemoCatalog)
#include "tst_demo_catalog.moc"
