/*
 * Checks what the readers of the service areas make of an answer, and what two of the LinesApi
 * calls do on the wire. The reader tests send nothing: envelope() turns a JSON text into the
 * BaseResponse the client would build, a reader converts that into a ServiceReply, and kindOf()
 * reduces it to one number for the table. lineConfig() and contextGone() go through HttpUtils to
 * the FakeService. init() and cleanup() surround every row, so a request the service did not
 * expect fails reader rows too.
 */
#include "fake_service.h"
#include "test_env.h"
#include "service/account_api.h"
#include "service/admin_api.h"
#include "service/http/http_wrapper.h"
#include "service/lines_api.h"
#include "service/plans_api.h"
#include "service/version_api.h"
#include "service/token_store.h"

#include <QtTest>

using Kind = ServiceRefusal::Kind;

namespace {
// The envelope the client makes of an answer body.
BaseResponse envelope(const QByteArray &json)
{
    QString error;
    // Follows the client's two outcomes: a readable body gives its envelope, anything else the
    // error envelope for Other. The address is only an argument here; nothing is fetched.
    const auto r = ApiWrapper::responseWrapper(QUrl(u"http://127.0.0.1/ssr/x"_qs), json, &error);
    return r ? *r : ApiWrapper::errorWrapper(ApiWrapper::Failure::Other);
}

// Lets one int column hold both outcomes. The kind is read only after ok() has been ruled out,
// since an accepted reply has no refusal to ask for.
template <typename T>
int kindOf(const ServiceReply<T> &reply)
{
    return reply.ok() ? -1 : int(reply.refusal().kind);
}
}

// What each area's reader accepts, and the requests its calls send.
class TstServiceApi : public QObject
{
    Q_OBJECT
    std::unique_ptr<FakeService> fake;

private slots:
    void init()
    {
        QTest::failOnWarning(QRegularExpression(u".*"_qs));
        fake = FakeService::serveClient();
        // Requests in this file start without a token, whatever an earlier run or row stored.
        TokenStore::instance().remove();
    }
    void cleanup() { QVERIFY2(fake->problems().isEmpty(), qPrintable(fake->problems())); }

    // -1: accepted.
    void token_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("kind");
        QTest::newRow("text") << QByteArray(R"({"statusCode":200,"data":"tok"})") << -1;
        QTest::newRow("empty") << QByteArray(R"({"statusCode":200,"data":""})") << int(Kind::Malformed);
        // In a raw literal \r\n reaches the JSON parser as escapes and becomes a real line break
        // in the value, which a token must not contain.
        QTest::newRow("line break") << QByteArray(R"({"statusCode":200,"data":"a\r\nb"})") << int(Kind::Malformed);
        // The envelope turns numbers and null into text for display, as tst_http.cpp shows, so the
        // reader has to look at the original type: neither 7 nor the 无 made from null may pass as
        // a token.
        QTest::newRow("number") << QByteArray(R"({"statusCode":200,"data":7})") << int(Kind::Malformed);
        QTest::newRow("null") << QByteArray(R"({"statusCode":200,"data":null})") << int(Kind::Malformed);
        QTest::newRow("refused") << QByteArray(R"({"statusCode":403,"statusText":"no"})") << int(Kind::Rejected);
    }
    void token()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, kind);
        const auto reply = AccountApi::readToken(envelope(json));
        QCOMPARE(kindOf(reply), kind);
        if (reply.ok())
            QCOMPARE(reply.value(), u"tok"_qs);
    }

    void remainingTime_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text"); // "-" for nothing said
        QTest::newRow("words") << QByteArray(R"({"statusCode":200,"data":"3天"})") << -1 << u"3天"_qs;
        // Unlike a token, the remaining time may be a number and is then taken as text, 30
        // becoming "30".
        QTest::newRow("number") << QByteArray(R"({"statusCode":200,"data":30})") << -1 << u"30"_qs;
        // Null is a valid answer that says nothing: the reply is accepted but its optional is
        // empty, which the test shows as "-".
        QTest::newRow("null") << QByteArray(R"({"statusCode":200,"data":null})") << -1 << u"-"_qs;
        QTest::newRow("list") << QByteArray(R"({"statusCode":200,"data":[1]})") << int(Kind::Malformed) << QString();
        QTest::newRow("flag") << QByteArray(R"({"statusCode":200,"data":true})") << int(Kind::Malformed) << QString();
        QTest::newRow("object") << QByteArray(R"({"statusCode":200,"data":{}})") << int(Kind::Malformed) << QString();
        QTest::newRow("ended elsewhere") << QByteArray(R"({"statusCode":440})") << int(Kind::SessionExpired) << QString();
    }
    void remainingTime()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, kind);
        QFETCH(QString, text);
        const auto reply = AccountApi::readRemainingTime(envelope(json));
        QCOMPARE(kindOf(reply), kind);
        // The text column is left empty for refused rows and is never compared there.
        if (reply.ok())
            QCOMPARE(reply.value().value_or(u"-"_qs), text);
    }

    void plans_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("amounts"); // "x" for an unusable record
        // An amount may be a number or a text; both end as text, so 10 and "25.5" become "10" and
        // "25.5". The name and showAmount are not required, as the second record shows.
        QTest::newRow("usable") << QByteArray(R"({"statusCode":200,"data":[{"name":"月","amount":10,"showAmount":2},{"amount":"25.5"}]})")
                                << QStringList{u"10"_qs, u"25.5"_qs};
        // An empty text, null, an entry that is no object and a missing amount: each stays in the
        // list as an unusable plan, so positions and count still match what the service sent.
        QTest::newRow("unusable") << QByteArray(R"({"statusCode":200,"data":[{"amount":""},{"amount":null},5,{"name":"x"}]})")
                                  << QStringList{u"x"_qs, u"x"_qs, u"x"_qs, u"x"_qs};
        // Data that is no list gives an accepted reply with no plans, not a refusal; plans()
        // demands ok() for every row.
        QTest::newRow("no list") << QByteArray(R"({"statusCode":200,"data":{"amount":1}})") << QStringList{};
    }
    void plans()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, amounts);
        const auto reply = PlansApi::readPlans(envelope(json));
        QVERIFY(reply.ok());
        QStringList seen;
        for (const PlansApi::Plan &p : reply.value())
            seen << (p.usable ? p.amount : u"x"_qs);
        QCOMPARE(seen, amounts);
    }

    void account_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("kind");
        QTest::newRow("record") << QByteArray(R"({"statusCode":200,"data":{"email":"a@b.c","createTime":"t","dueDate":1}})") << -1;
        QTest::newRow("no email") << QByteArray(R"({"statusCode":200,"data":{"createTime":"t"}})") << int(Kind::Malformed);
        QTest::newRow("email is a number") << QByteArray(R"({"statusCode":200,"data":{"email":5}})") << int(Kind::Malformed);
        // As a path segment ".." would mean the parent folder, so it is refused although it is a
        // text like any other.
        QTest::newRow("parent folder") << QByteArray(R"({"statusCode":200,"data":{"email":".."}})") << int(Kind::Malformed);
        QTest::newRow("no object") << QByteArray(R"({"statusCode":200,"data":"a@b.c"})") << int(Kind::Malformed);
        QTest::newRow("service failed") << QByteArray(R"({"statusCode":500,"statusText":"x"})") << int(Kind::ServiceFailed);
    }
    void account()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, kind);
        const auto reply = AdminApi::readAccount(envelope(json));
        QCOMPARE(kindOf(reply), kind);
        if (reply.ok()) {
            QCOMPARE(reply.value().email, u"a@b.c"_qs);
            // dueDate is kept as the JSON value it came as, here the number 1, and is not turned
            // into text.
            QCOMPARE(reply.value().dueDate, QJsonValue(1));
        }
    }

    void release_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("hasAddress");
        QTest::newRow("with address") << QByteArray(R"({"statusCode":200,"data":{"version":"2.0","filePath":"https:d"}})") << -1 << true;
        // Only the version is required. An address of the wrong type does not spoil the release;
        // it just leaves downloadUrl empty.
        QTest::newRow("address not a text") << QByteArray(R"({"statusCode":200,"data":{"version":"2.0","filePath":3}})") << -1 << false;
        QTest::newRow("no version") << QByteArray(R"({"statusCode":200,"data":{"filePath":"https:d"}})") << int(Kind::Malformed) << false;
        QTest::newRow("version not a text") << QByteArray(R"({"statusCode":200,"data":{"version":2}})") << int(Kind::Malformed) << false;
        QTest::newRow("no object") << QByteArray(R"({"statusCode":200,"data":"2.0"})") << int(Kind::Malformed) << false;
    }
    void release()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, kind);
        // Says something only for accepted rows; the refused ones carry false as a filler.
        QFETCH(bool, hasAddress);
        const auto reply = VersionApi::readRelease(envelope(json));
        QCOMPARE(kindOf(reply), kind);
        if (reply.ok()) {
            QCOMPARE(reply.value().version, u"2.0"_qs);
            QCOMPARE(reply.value().downloadUrl.has_value(), hasAddress);
        }
    }

    void lineConfig_data()
    {
        QTest::addColumn<FakeService::Reply>("answer");
        QTest::addColumn<int>("kind");
        QTest::newRow("text") << FakeService::envelope(200, {}, u"{}"_qs) << -1;
        // An empty object written out as text would also read "{}", the same as the accepted row
        // above, so the type has to decide and not the text.
        QTest::newRow("not a text") << FakeService::envelope(200, {}, QJsonObject{}) << int(Kind::Malformed);
        QTest::newRow("expired") << FakeService::envelope(401, u"x"_qs) << int(Kind::SessionExpired);
    }
    void lineConfig()
    {
        QFETCH(FakeService::Reply, answer);
        QFETCH(int, kind);
        // The line id a/b must arrive as the single segment a%2Fb; an unencoded slash would make
        // it two segments and miss this expectation.
        fake->expect("GET", u"/ssr-line/v2rayConfig/a%2Fb/2"_qs, answer);
        std::optional<ServiceReply<QString>> reply;
        // Declared after reply and so destroyed before it: if the wait below gives up, a late
        // answer finds its context gone and does not write into the dead frame.
        QObject context;
        LinesApi::lineConfig(u"a/b"_qs, 2, &context, [&](const ServiceReply<QString> &r) { reply = r; });
        QTRY_VERIFY_WITH_TIMEOUT(reply.has_value(), 10000);
        QCOMPARE(kindOf(*reply), kind);
        if (reply->ok())
            QCOMPARE(reply->value(), u"{}"_qs);
    }

    // The callback is dropped with its context, as HttpUtils drops it.
    void contextGone()
    {
        FakeService::Reply hang;
        hang.hang = true;
        fake->expect("GET", u"/ssr-line/lines"_qs, hang);
        auto context = new QObject;
        bool called = false;
        LinesApi::lines(context, [&](const ServiceReply<QJsonArray> &) { called = true; });
        // Makes sure the request is in flight before the context dies; deleting it earlier would
        // test a different path.
        QTRY_COMPARE(fake->requests.size(), 1);
        delete context;
        // The service never answers, so the call has to be ended by hand. Its end must be counted
        // by running() but not passed to the callback, whose captured variable is checked last.
        HttpUtils::instance().cancelAll();
        QTRY_COMPARE(HttpUtils::instance().running(), 0);
        QVERIFY(!called);
    }
};

int main(int argc, char **argv)
{
    // Put first so that user settings are already isolated when init() removes the stored token.
    isolateUserSettings();
    QCoreApplication app(argc, argv);
    TstServiceApi t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_service_api.moc"
