/*
 * Runs HttpUtils against a FakeService and compares the BaseResponse each call ends with. A test
 * usually queues the expected request with expect(), sends it through call(), then checks the
 * envelope, the captured log lines or the request as it arrived. init() gives every data row a new
 * service and no stored token, and cleanup() fails the row if the service noted a problem.
 * HttpUtils is one shared instance, so limits and base address are set on it before the call
 * starts. The last two tests call get() directly, because they need an owner that dies before the
 * answer.
 */
#include "fake_service.h"
#include "test_env.h"
#include "shared/QivCommon.h"
#include "service/http/http_utils.h"
#include "service/http/http_wrapper.h"
#include "service/service_refusal.h"
#include "service/token_store.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using Reply = FakeService::Reply;

class TstHttp : public QObject
{
    Q_OBJECT
    std::unique_ptr<FakeService> fake;

    // Runs one call and returns its envelope.
    BaseResponse call(const QString &path, const QByteArray &method = "GET",
                      const HttpUtils::Params &body = {})
    {
        // Declared before context, so it is destroyed after it: while the callback can still run,
        // the variable it writes to exists. The optional tells "no answer yet" from an envelope
        // full of defaults.
        std::optional<BaseResponse> result;
        QObject context; // an answer after a failed wait must not write into this frame
        if (method == "GET")
            HttpUtils::instance().get(path, &context, [&](const BaseResponse &r) { result = r; });
        else
            HttpUtils::instance().post(path, body, &context, [&](const BaseResponse &r) { result = r; });
        // On failure the macro executes a plain return, which does not fit a function that returns
        // a BaseResponse, hence the void lambda around it. A time-out therefore records the
        // failure but does not leave call(): the caller goes on with a default envelope.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 10000); }();
        return result.value_or(BaseResponse{});
    }

private slots:
    void init()
    {
        // Patterns set by failOnWarning() last only until the end of the current test function, so
        // this has to be repeated before each one.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        // The assignment destroys the previous service only after the new one exists, so the two
        // overlap for a moment.
        fake = FakeService::serveClient();
        // Without this a token stored by an earlier row would show up as an extra header in the
        // "no token" row of headers().
        QivCommon::removeStorage();
    }
    void cleanup()
    {
        // A failed check in cleanup() still counts against the row that has just run, so tests
        // need no check of their own for requests that went wrong at the service.
        QVERIFY2(fake->problems().isEmpty(), qPrintable(fake->problems()));
    }

    // With code 200, texts, numbers and objects all arrive as text in data, an array goes to
    // dataList instead, and true lands in neither. Null or missing data reads as 无. With any other
    // code in these rows data is present but empty, even if the service sent some: the 401 row's
    // "ignored" is dropped. Code -1 stands for an answer that could not be read as an envelope.
    void envelope_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariant>("data"); // invalid QVariant = absent
        QTest::addColumn<int>("listSize");
        auto env = [](const char *json) { return FakeService::envelopeJson(json); };
        // absent is an invalid QVariant and expects no value in data at all; empty is a valid
        // QVariant holding an empty text and expects a value that is there but blank.
        const QVariant absent;
        const QVariant empty = QString();
        QTest::newRow("200 text") << env(R"({"statusCode":200,"statusText":"ok","data":"tok"})") << 200 << "ok" << QVariant(u"tok"_qs) << 0;
        QTest::newRow("200 number") << env(R"({"statusCode":200,"data":30})") << 200 << "" << QVariant(u"30"_qs) << 0;
        QTest::newRow("200 object") << env(R"({"statusCode":200,"data":{"version":"1.0.3"}})") << 200 << "" << QVariant(uR"({"version":"1.0.3"})"_qs) << 0;
        QTest::newRow("200 array") << env(R"({"statusCode":200,"data":[1,2]})") << 200 << "" << absent << 2;
        QTest::newRow("200 true") << env(R"({"statusCode":200,"data":true})") << 200 << "" << absent << 0;
        QTest::newRow("200 null") << env(R"({"statusCode":200,"statusText":null,"data":null})") << 200 << "" << QVariant(u"无"_qs) << 0;
        QTest::newRow("200 no data") << env(R"({"statusCode":200,"statusText":"x"})") << 200 << "x" << QVariant(u"无"_qs) << 0;
        QTest::newRow("401") << env(R"({"statusCode":401,"statusText":"未登录","data":"ignored"})") << 401 << "未登录" << empty << 0;
        QTest::newRow("403 no text") << env(R"({"statusCode":403})") << 403 << "" << empty << 0;
        QTest::newRow("440") << env(R"({"statusCode":440,"statusText":"过期","data":[1]})") << 440 << "过期" << empty << 0;
        // A missing statusCode counts as 500 and keeps its statusText. One of the wrong type, in
        // the next rows, spoils the whole envelope, so "x" is lost and the code is -1.
        QTest::newRow("no statusCode") << env(R"({"statusText":"坏了"})") << 500 << "坏了" << empty << 0;
        QTest::newRow("statusCode as text") << env(R"({"statusCode":"401","statusText":"x"})") << -1 << "" << empty << 0;
        QTest::newRow("statusCode fraction") << env(R"({"statusCode":200.5})") << -1 << "" << empty << 0;
        QTest::newRow("statusText number") << env(R"({"statusCode":200,"statusText":7,"data":"a"})") << -1 << "" << empty << 0;
        // The HTTP status alone does not decide: the 502 page fails because its body is no
        // envelope, while the HTTP 500 answer below is read normally because its body is one.
        QTest::newRow("HTTP 502 HTML") << Reply{502, "<html><body>Bad Gateway</body></html>", "text/html"} << -1 << "" << empty << 0;
        QTest::newRow("HTTP 500 envelope") << Reply{500, R"({"statusCode":500,"statusText":"服务器错误"})"} << 500 << "服务器错误" << empty << 0;
        QTest::newRow("array body") << env("[1,2]") << -1 << "" << empty << 0;
        QTest::newRow("empty body") << env("") << -1 << "" << empty << 0;
        // An ordinary string literal, because a raw one would keep \xff as four characters. The
        // single invalid byte must come out as one replacement character and not make the answer
        // unreadable.
        QTest::newRow("malformed UTF-8 replaced") << env("{\"statusCode\":200,\"data\":\"a\xff\"}") << 200 << "" << QVariant(u"a\uFFFD"_qs) << 0;
        QByteArray atCap = R"({"statusCode":200,"data":"full"})";
        // JSON allows blanks after the document, so the padding brings the body to exactly
        // kMaxAnswerBytes without changing its meaning. The "oversized" case in failures() sends
        // one byte more, which pins both sides of the limit.
        atCap.append(HttpUtils::kMaxAnswerBytes - atCap.size(), ' ');
        QTest::newRow("answer exactly at the size cap") << FakeService::envelopeJson(atCap) << 200 << "" << QVariant(u"full"_qs) << 0;
        Reply steady = FakeService::envelope(200, u"ok"_qs);
        // Gaps of 50 ms stay well below 200 ms, so the receive limit must not fire however long
        // the whole answer takes. The "drip" case in failures() uses the same gap and is ended by
        // the overall limit instead.
        steady.dripMs = 50; // with a receive limit of 200 ms
        QTest::newRow("slow but steady answer") << steady << 200 << "ok" << QVariant(u"无"_qs) << 0;
    }
    void envelope()
    {
        QFETCH(Reply, reply);
        QFETCH(int, code);
        QFETCH(QString, text);
        QFETCH(QVariant, data);
        QFETCH(int, listSize);
        // Has to exist before the call, since the log lines checked below are written while it
        // runs.
        LogCapture log;
        // Silence is limited, not slowness: each arrival of bytes restarts the receive limit.
        if (reply.dripMs > 0)
            HttpUtils::instance().setTimeouts({.receiveMs = 200});
        fake->expect("GET", u"/x"_qs, reply);
        const BaseResponse r = call(u"/x"_qs);
        QCOMPARE(r.statusCode, code);
        QCOMPARE(r.statusText, text);
        QCOMPARE(r.data.has_value(), data.isValid());
        // For absent data there is no text to compare; the has_value() check above has already
        // covered that row.
        if (data.isValid())
            QCOMPARE(r.dataText(), data.toString());
        QCOMPARE(r.dataList.size(), listSize);
        // Only an unreadable answer counts as a transport failure. Codes such as 401 or 500 inside
        // a valid envelope leave transport at None.
        QCOMPARE(r.transport, code == -1 ? TransportFailure::Other : TransportFailure::None);
        if (code == -1)
            QVERIFY(log.indexOf(u"请求异常："_qs) >= 0);
        else
            QVERIFY(log.contains(u"请求地址:"_qs + fake->baseUrl() + u"/x"_qs));
        // Comparing with a bool also demands that the line is missing in the other rows: 440 must
        // not log the expiry message, although refusal() below treats 401 and 440 alike.
        QCOMPARE(log.contains(u"用户会话过期，请重新登录！"_qs), code == 401);
        QCOMPARE(log.indexOf(u"响应对象类型>>>>>"_qs) >= 0, code == 200);
    }

    void requestUrl_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url");
        QTest::newRow("doubled leading slash") << "http://h:18199/ssr" << "//ssr-line/v2rayConfig/17/1" << "http://h:18199/ssr/ssr-line/v2rayConfig/17/1";
        QTest::newRow("single slash") << "http://h:18199/ssr" << "/ssr-line/v2rayConfig/17/1" << "http://h:18199/ssr/ssr-line/v2rayConfig/17/1";
        QTest::newRow("base ends in slash") << "http://h/ssr/" << "/app/version" << "http://h/ssr/app/version";
        QTest::newRow("absolute path kept") << "http://h/ssr" << "https://other/a//b" << "https://other/a//b";
        QTest::newRow("dot segments") << "http://h/ssr" << "/a/../b/./c" << "http://h/ssr/b/c";
        QTest::newRow("second scheme: no folding") << "http://h/ssr" << "/r?u=http://x//y" << "http://h/ssr/r?u=http://x//y";
        QTest::newRow("encoded segment kept") << "http://h/ssr" << "/u/a%2Fb@c" << "http://h/ssr/u/a%2Fb@c";
    }
    void requestUrl()
    {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QString, url);
        // FullyEncoded keeps %2F visible as such; a decoded form could hide a segment that had
        // been split in two.
        QCOMPARE(HttpUtils::requestUrl(base, path).toString(QUrl::FullyEncoded), url);
    }

    // Characters that would end or split a path segment are percent-encoded as UTF-8 bytes, so 中
    // turns into three escapes. The percent sign is encoded too, which means that a value must
    // pass through segment() only once: a second pass would turn %25 into %2525.
    void segment_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("e-mail unchanged") << "a.b+c@d-e.f_g~h" << "a.b+c@d-e.f_g~h";
        QTest::newRow("slash query hash space") << "a/b?c#d e" << "a%2Fb%3Fc%23d%20e";
        QTest::newRow("percent") << "100%" << "100%25";
        QTest::newRow("non-ASCII") << "中" << "%E4%B8%AD";
    }
    void segment()
    {
        QFETCH(QString, value);
        QFETCH(QString, encoded);
        QCOMPARE(HttpUtils::segment(value), encoded);
        // and it reaches the service as one segment
        fake->expect("GET", u"/ssr-user/registerEmail/"_qs + encoded, FakeService::envelope(200, {}));
        QCOMPARE(call(u"/ssr-user/registerEmail/"_qs + HttpUtils::segment(value)).statusCode, 200);
    }

    void headers_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("no token") << QString();
        QTest::newRow("token") << u"tok-secret-123"_qs;
    }
    void headers()
    {
        QFETCH(QString, token);
        LogCapture log;
        // The request follows at once, so it must carry the new token even if the store has not
        // finished writing it.
        if (!token.isEmpty())
            QivCommon::setStorage(QString::fromLatin1(kUserTokenKey), token); // not awaited
        fake->expect("POST", u"/ssr-user/login"_qs, FakeService::envelope(200, {}, u"t"_qs));
        call(u"/ssr-user/login"_qs, "POST", {{u"email"_qs, u"a@b.c"_qs}, {u"passWord"_qs, u"pw-secret"_qs}});
        // value(0) gives an empty Request if none arrived, so the comparisons below fail instead
        // of reading past the end of the list.
        const FakeService::Request req = fake->requests.value(0);
        QCOMPARE(req.header("content-type"), QByteArray("application/json; charset=utf-8"));
        // Collects the client's own headers in the order they arrived and skips those the network
        // library adds. The names are compared with their case, so fromClient must arrive with its
        // capital letter.
        QStringList ours;
        for (const auto &[name, value] : req.headers)
            if (QList<QByteArray>{"version", "client", "os", "token", "fromClient"}.contains(name))
                ours << QString::fromLatin1(name + '=' + value);
        // Order matters in this comparison: the token stands between os and fromClient. Without a
        // stored token the header must be missing altogether, not sent empty.
        QStringList expected{u"version=1.0.3"_qs, u"client=macos"_qs, u"os=macos"_qs};
        if (!token.isEmpty())
            expected << u"token="_qs + token;
        expected << u"fromClient=macos"_qs;
        QCOMPARE(ours, expected);
        const QJsonObject body = QJsonDocument::fromJson(req.body).object();
        QCOMPARE(body.value(u"email").toString(), u"a@b.c"_qs);
        QCOMPARE(body.value(u"passWord").toString(), u"pw-secret"_qs);
        for (const QString &line : log.lines) {
            QVERIFY(!line.contains(u"pw-secret"));
            // Every line contains the empty string, so without the isEmpty() test the "no token"
            // row would always fail here.
            QVERIFY(token.isEmpty() || !line.contains(token));
        }
    }

    void failures_data()
    {
        // kind selects the branch of failures() that sets up the fault, and failure is the
        // transport value the call must end with. The status code is -1 for all of them.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<TransportFailure>("failure");
        using F = TransportFailure;
        // Each time-out row makes only its own phase's limit short: a limit used in the wrong
        // phase leaves the call waiting for minutes.
        QTest::newRow("connect time-out") << "connect" << F::Timeout;
        QTest::newRow("send time-out") << "send" << F::Timeout;
        QTest::newRow("receive time-out") << "receive" << F::Timeout;
        QTest::newRow("refused") << "refused" << F::Other;
        QTest::newRow("cancelled") << "cancel" << F::Cancelled;
        // Hostile or broken answers: the token never travels to another origin, nothing huge is
        // read into memory, and an answer that drips in still ends.
        QTest::newRow("cross-origin redirect") << "redirect" << F::Redirected;
        QTest::newRow("oversized answer") << "oversized" << F::TooLarge;
        QTest::newRow("drip past the overall limit") << "drip" << F::Timeout;
    }
    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(TransportFailure, failure);
        // kLong is 600000 ms, sixty times the 10 s that call() waits. If the wrong limit were in
        // force, the row would fail in call() and not pass late.
        constexpr int kShort = 200, kLong = 10 * 60 * 1000;
        // Never accepts: the kernel completes handshakes into its queue and buffers what is sent.
        QTcpServer stalled;
        // Lives at function level because its connection has to hold the place in the queue until
        // the call below has ended.
        QTcpSocket queueFiller;
        QByteArray method = "GET";
        HttpUtils::Params body;
        if (kind == u"refused") {
            QTcpServer closed;
            // Port 0 lets the system pick a free port. Closing the server again leaves an address
            // where nothing listens, so the connection is refused at once.
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            const quint16 port = closed.serverPort();
            closed.close();
            HttpUtils::instance().setBaseUrl(QStringLiteral("http://127.0.0.1:%1/ssr").arg(port));
        } else if (kind == u"connect" || kind == u"send") {
            // The backlog size takes effect only if it is set before listen().
            stalled.setListenBacklogSize(0);
            QVERIFY(stalled.listen(QHostAddress::LocalHost, 0));
            stalled.pauseAccepting();
            HttpUtils::instance().setBaseUrl(QStringLiteral("http://127.0.0.1:%1/ssr").arg(stalled.serverPort()));
            if (kind == u"connect") {
                // The queue is full: the kernel drops the client's handshake, it never connects.
                queueFiller.connectToHost(QHostAddress::LocalHost, stalled.serverPort());
                // The filler must have its place before the client tries; otherwise the client
                // could get the free one and connect after all.
                QVERIFY(queueFiller.waitForConnected(5000));
                HttpUtils::instance().setTimeouts({.connectMs = kShort, .receiveMs = kLong, .sendMs = kLong});
            } else {
                // More than the socket buffers hold: the body stalls part-way.
                method = "POST";
                // 32 << 20 is 33554432 characters of one byte each, so the body is a little over
                // 32 MiB.
                body.insert(u"b"_qs, QString(32 << 20, u'x'));
                HttpUtils::instance().setTimeouts({.connectMs = kLong, .receiveMs = kLong, .sendMs = kShort});
            }
        } else if (kind == u"redirect") {
            Reply moved{307, {}, "text/plain"};
            // The target keeps the service's port, so it is the host name localhost that makes it
            // another origin.
            moved.headers = "Location: http://localhost:" + QByteArray::number(fake->port()) + "/ssr/stolen\r\n";
            fake->expect("GET", u"/x"_qs, moved); // following it would reach /stolen: unexpected
        } else if (kind == u"oversized") {
            // One byte over the limit. A blank body is no envelope either and would end as Other,
            // so getting TooLarge shows that the size was what stopped it.
            fake->expect("GET", u"/x"_qs, Reply{200, QByteArray(HttpUtils::kMaxAnswerBytes + 1, ' ')});
        } else if (kind == u"drip") {
            Reply drip = FakeService::envelope(200, u"ok"_qs);
            drip.dripMs = 50; // never silent for long, never done in time
            fake->expect("GET", u"/x"_qs, drip);
            // With a gap of 50 ms the receive limit would not fire even if it were short; only
            // totalMs can end this call, after about ten gaps.
            HttpUtils::instance().setTimeouts({.connectMs = kLong, .receiveMs = kLong, .sendMs = kLong, .totalMs = 500});
        } else {
            Reply hang;
            hang.hang = true;
            fake->expect("GET", u"/x"_qs, hang);
            HttpUtils::instance().setTimeouts({.connectMs = kLong, .receiveMs = kShort, .sendMs = kLong});
            if (kind == u"cancel") {
                // Replaces the short receive limit set just above with the defaults, so that a
                // time-out cannot come before the cancellation.
                HttpUtils::instance().setTimeouts({});
                // Cancelling from this signal makes sure the request has already reached the
                // service and is waiting for its answer. The connection fires once.
                connect(fake.get(), &FakeService::requestReceived, this,
                        [] { HttpUtils::instance().cancelAll(); }, Qt::SingleShotConnection);
            }
        }
        const BaseResponse r = call(u"/x"_qs, method, body);
        QCOMPARE(r.statusCode, -1);
        QCOMPARE(r.transport, failure);
        QCOMPARE(r.statusText, QString()); // the screens word it
        QCOMPARE(r.dataText(), QString());
    }

    // Status codes and transport failures as the screens see them.
    void refusal_data()
    {
        // With no transport failure the code decides: 401 and 440 both mean an expired session,
        // 500 has its own kind, and 403 or 0 is a plain rejection. A 200 that gets this far had
        // data the reader could not use, hence Malformed. With -1 the transport failure decides.
        QTest::addColumn<int>("code");
        QTest::addColumn<TransportFailure>("failure");
        QTest::addColumn<ServiceRefusal::Kind>("kind");
        using F = TransportFailure;
        using K = ServiceRefusal::Kind;
        QTest::newRow("401") << 401 << F::None << K::SessionExpired;
        QTest::newRow("440") << 440 << F::None << K::SessionExpired;
        QTest::newRow("500") << 500 << F::None << K::ServiceFailed;
        QTest::newRow("403") << 403 << F::None << K::Rejected;
        QTest::newRow("0") << 0 << F::None << K::Rejected;
        QTest::newRow("200 not usable") << 200 << F::None << K::Malformed;
        QTest::newRow("time-out") << -1 << F::Timeout << K::Timeout;
        QTest::newRow("cancelled") << -1 << F::Cancelled << K::Cancelled;
        QTest::newRow("redirected") << -1 << F::Redirected << K::Redirected;
        QTest::newRow("too large") << -1 << F::TooLarge << K::TooLarge;
        QTest::newRow("other transport failure") << -1 << F::Other << K::Unknown;
    }
    void refusal()
    {
        QFETCH(int, code);
        QFETCH(TransportFailure, failure);
        QFETCH(ServiceRefusal::Kind, kind);
        BaseResponse r = failure == TransportFailure::None ? BaseResponse{} : ApiWrapper::errorWrapper(failure);
        // Set after errorWrapper() so that the row's code applies to both ways of building the
        // envelope.
        r.statusCode = code;
        if (code != -1)
            r.statusText = u"words"_qs;
        const ServiceRefusal refusal = ServiceRefusal::fromEnvelope(r);
        QCOMPARE(refusal.kind, kind);
        QCOMPARE(refusal.statusCode, code);
        QCOMPARE(refusal.statusText, r.statusText); // kept exactly as the service worded it
    }

    // A redirect within the service's own origin is still followed.
    void sameOriginRedirectIsFollowed()
    {
        Reply moved{307, {}, "text/plain"};
        // Built from the service's own base address, so scheme, host and port all match; compare
        // the "redirect" case in failures().
        moved.headers = "Location: " + fake->baseUrl().toUtf8() + "/y\r\n";
        fake->expect("GET", u"/x"_qs, moved);
        // The data "moved" comes only from this second answer, so finding it in the result shows
        // that the redirect was followed to its end.
        fake->expect("GET", u"/y"_qs, FakeService::envelope(200, u"ok"_qs, u"moved"_qs));
        const BaseResponse r = call(u"/x"_qs, "GET", {});
        QCOMPARE(r.statusCode, 200);
        QCOMPARE(r.dataText(), u"moved"_qs);
    }

    void screenGoneBeforeTheRequestLeaves()
    {
        auto owner = std::make_unique<QObject>();
        bool called = false;
        // Nothing is queued with expect(), because this request should never reach the service.
        // The event loop does not run between get() and owner.reset(), so the call is certainly
        // unfinished when its owner dies.
        HttpUtils::instance().get(u"/x"_qs, owner.get(), [&](const BaseResponse &) { called = true; });
        QCOMPARE(HttpUtils::instance().running(), 1);
        owner.reset(); // while the request still waits for the stored token
        // A call without an owner must still leave the running count, or it would stay counted for
        // good.
        QTRY_COMPARE(HttpUtils::instance().running(), 0); // ended all the same
        QVERIFY(!called);
    }

    void answerAfterOwnerIsGone()
    {
        Reply hang;
        hang.hang = true;
        fake->expect("GET", u"/x"_qs, hang);
        auto owner = new QObject;
        bool called = false;
        HttpUtils::instance().get(u"/x"_qs, owner, [&](const BaseResponse &) { called = true; });
        // Waits until the request is at the service, so that the owner dies with the call in
        // flight and not before it left, as in the test above.
        QTRY_COMPARE(fake->requests.size(), 1);
        delete owner;
        // The service never answers, so the call is ended here. Even the cancellation must not be
        // reported to the deleted owner's callback, which the last check confirms.
        HttpUtils::instance().cancelAll();
        QTRY_COMPARE(HttpUtils::instance().running(), 0); // ended all the same
        QVERIFY(!called);
    }
};

int main(int argc, char **argv)
{
    // Comes before the application and test objects, so it is already in force when init() first
    // touches the stored token.
    isolateUserSettings();
    QCoreApplication app(argc, argv);
    TstHttp t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_http.moc"
