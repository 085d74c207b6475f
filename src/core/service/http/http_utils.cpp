/*
 * Sends the API's GET and POST calls through one network manager and completes them with a
 * BaseResponse. _request builds the URL and the JSON body and lets AuthInterceptor add the
 * headers; send then starts the reply and ties a CallWatch to it. Time limits, the size limit and
 * cancelRequested share one way out: they set a flag on the watch and abort, and the finished
 * handler reads the flags to pick the failure. m_running rises in _request and falls in end(), so
 * each path through a call must reach end() exactly once.
 */
#include "http_utils.h"
#include "http_intercept.h"
#include "http_wrapper.h"
#include "base/log.h"
#include "vorlune_config.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

HttpUtils::HttpUtils()
    : _client(new QNetworkAccessManager(this))
    , m_baseUrl(QString::fromUtf8(kApiBaseUrl))
{
    // Our own calls must not go through the SOCKS proxy this client points the system at.
    _client->setProxy(QNetworkProxy::NoProxy);
}

HttpUtils &HttpUtils::instance()
{
    static HttpUtils *client = new HttpUtils; // lives for the whole run
    return *client;
}

QUrl HttpUtils::requestUrl(const QString &baseUrl, const QString &path, const Params &query)
{
    QString text = path;
    if (!path.startsWith(u"http://", Qt::CaseInsensitive) && !path.startsWith(u"https://", Qt::CaseInsensitive)) {
        text = baseUrl + path;
        if (text.count(u":/") == 1) {
            const qsizetype after = text.indexOf(u":/") + 3; // keep "scheme://"
            QString rest = text.mid(after);
            while (rest.contains(u"//"))
                rest.replace(QStringLiteral("//"), QStringLiteral("/"));
            text = text.left(after) + rest;
        }
    }
    if (!query.isEmpty()) {
        QUrlQuery q;
        // Keys and values are encoded before they are added, so that a delimiter inside them stays
        // data: "a&b" travels as "a%26b".
        for (auto it = query.cbegin(); it != query.cend(); ++it)
            q.addQueryItem(QString::fromUtf8(QUrl::toPercentEncoding(it.key())),
                           QString::fromUtf8(QUrl::toPercentEncoding(it.value())));
        text += (text.contains(u'?') ? u'&' : u'?') + q.toString(QUrl::FullyEncoded);
    }
    return QUrl(text, QUrl::TolerantMode).adjusted(QUrl::NormalizePathSegments);
}

// "a/b?" becomes "a%2Fb%3F". Dots are unreserved and stay, so "." and ".." come out unchanged and
// need a check of their own, as in AdminApi::isPathSegment.
QString HttpUtils::segment(const QString &value)
{
    // pchar = unreserved / pct-encoded / sub-delims / ":" / "@"; "%" itself is encoded.
    const QByteArray encoded = QUrl::toPercentEncoding(value, "!$&'()*+,;=:@");
    return QString::fromLatin1(encoded);
}

void HttpUtils::get(const QString &path, QObject *context, Callback done)
{
    _request(path, "GET", {}, context, std::move(done));
}

void HttpUtils::post(const QString &path, const Params &body, QObject *context, Callback done)
{
    _request(path, "POST", body, context, std::move(done));
}

void HttpUtils::_request(const QString &path, const QByteArray &method, const Params &params,
                         QObject *context, Callback done)
{
    const bool isGet = method == "GET";
    // A GET carries its params in the query; other methods leave the URL without them and send
    // them as a JSON object of texts.
    QNetworkRequest request(requestUrl(m_baseUrl, path, isGet ? params : Params{}));
    request.setRawHeader("content-type", "application/json; charset=utf-8");
    // The token and the password go to the service's own origin only.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    QByteArray body;
    if (!isGet) {
        QJsonObject json;
        for (auto it = params.cbegin(); it != params.cend(); ++it)
            json.insert(it.key(), it.value());
        body = QJsonDocument(json).toJson(QJsonDocument::Compact);
    }
    // Kept apart from the guard, because a null guard alone cannot tell a call made without a
    // context from one whose context has been destroyed.
    const bool owned = context != nullptr;
    QPointer<QObject> guard(context);
    // Counted before the token is read, so running() includes calls still waiting for their
    // headers.
    ++m_running;
    // The interceptor gets a null context and the guard is checked here instead, so that a call
    // whose screen is gone still reaches end() and m_running comes down again.
    AuthInterceptor::onRequest(request, nullptr, [=, this](QNetworkRequest r) {
        if (owned && !guard)
            return end(); // its screen is gone before the request left
        send(r, method, body, guard, done);
    });
}

void HttpUtils::cancelAll()
{
    emit cancelRequested(nullptr);
}

void HttpUtils::cancel(QObject *context)
{
    // To the receivers of the signal null means every call, so a null context must not be passed
    // on from here.
    if (context)
        emit cancelRequested(context);
}

namespace {
// Watches one reply: connect, send and receive limits are separate, as the phases differ.
struct CallWatch : QObject
{
    // The phase only moves forward; Sending is skipped when there is no body or when it is written
    // in one go.
    enum Phase { Connecting, Sending, Receiving };
    QTimer timer;
    QTimer total;
    Phase phase = Connecting;
    bool timedOut = false;
    bool cancelled = false;
    bool tooLarge = false;
};
}

void HttpUtils::send(const QNetworkRequest &request, const QByteArray &method, const QByteArray &body,
                     QObject *context, Callback done)
{
    QPointer<QObject> guard(context);
    const bool owned = context != nullptr;
    QNetworkReply *reply = method == "GET" ? _client->get(request)
                                           : _client->sendCustomRequest(request, method, body);
    auto watch = new CallWatch;
    // The reply owns the watch, so timers and flags live as long as it does. The finished handler
    // can still read them after deleteLater, which waits for the event loop.
    watch->setParent(reply);
    watch->timer.setSingleShot(true);
    // A copy, so a later setTimeouts does not change a call already started.
    const Timeouts t = m_timeouts;
    auto arm = [watch](int ms) { watch->timer.start(ms); };
    // One timer serves the connect, send and receive limits in turn; starting it again replaces
    // the limit that was running.
    arm(t.connectMs);
    auto timeOut = [watch, reply] {
        watch->timedOut = true;
        reply->abort();
    };
    connect(&watch->timer, &QTimer::timeout, reply, timeOut);
    // Unlike timer, this one is never started again, so progress cannot extend it.
    watch->total.setSingleShot(true);
    connect(&watch->total, &QTimer::timeout, reply, timeOut);
    watch->total.start(t.totalMs);
    // Nothing larger than any answer of the service is read into memory.
    auto tooLarge = [watch, reply](qint64 bytes) {
        // Exactly 16777216 bytes (16 << 20) still pass; one more aborts the call.
        if (bytes > kMaxAnswerBytes && !watch->tooLarge) {
            watch->tooLarge = true;
            reply->abort();
        }
    };
    // An announced length ends the call before its body is read. A missing header reads as 0 and
    // passes, which leaves the check to the bytes counted by downloadProgress.
    connect(reply, &QNetworkReply::metaDataChanged, watch, [reply, tooLarge] {
        tooLarge(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    });
    connect(reply, &QNetworkReply::downloadProgress, watch, [tooLarge](qint64 received, qint64) { tooLarge(received); });
    auto receive = [watch, arm, t] {
        watch->phase = CallWatch::Receiving;
        arm(t.receiveMs);
    };
    // requestSent comes once the first bytes are written, not the whole body: a body is sent
    // when its upload progress reaches its size.
    connect(reply, &QNetworkReply::uploadProgress, watch, [watch, arm, t, receive](qint64 sent, qint64 total) {
        // A report of 0 bytes does not show that anything was written, so it must not end the
        // connect limit; after the switch to Receiving, late reports must not lead back to
        // Sending.
        if (watch->phase == CallWatch::Receiving || sent <= 0)
            return;
        // A first report of 40 out of 40 bytes goes straight to Receiving, one of 10 out of 40 to
        // Sending.
        if (sent >= total) {
            receive();
        } else if (watch->phase == CallWatch::Connecting) {
            // Sending is armed once, so sendMs limits the whole rest of the upload, not the pause
            // between two reports.
            watch->phase = CallWatch::Sending;
            arm(t.sendMs);
        }
    });
    connect(reply, &QNetworkReply::requestSent, watch, [watch, receive, hasBody = !body.isEmpty()] {
        // Without a body there is no upload to wait for, so the receive limit starts here; with
        // one, uploadProgress decides.
        if (!hasBody && watch->phase == CallWatch::Connecting)
            receive();
    });
    auto receiving = [watch, arm, t] {
        // An answer that begins before the request is fully out leaves the running limit as it is.
        if (watch->phase == CallWatch::Receiving)
            arm(t.receiveMs);
    };
    connect(reply, &QNetworkReply::metaDataChanged, watch, receiving);
    connect(reply, &QNetworkReply::readyRead, watch, receiving);
    connect(this, &HttpUtils::cancelRequested, reply, [watch, reply, guard](QObject *which) {
        // A call without a context, or whose context is gone, has a null guard and so matches no
        // context given to cancel(); only cancelAll reaches it.
        if (which && which != guard)
            return;
        watch->cancelled = true;
        reply->abort();
    });

    // abort() ends in finished as well, so this is the one place where a started call completes.
    // The receiver is the client, not the context, so that end() runs even when the context is
    // gone.
    connect(reply, &QNetworkReply::finished, this, [=, this] {
        watch->timer.stop();
        watch->total.stop();
        reply->deleteLater();
        const QUrl url = reply->url();
        // Any HTTP status counts as answered: the body of a 500 is parsed too, since the envelope
        // carries its own code.
        const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        BaseResponse response;
        QString error;
        std::optional<BaseResponse> parsed;
        const bool redirected = reply->error() == QNetworkReply::InsecureRedirectError
                                || reply->error() == QNetworkReply::TooManyRedirectsError;
        // An aborted reply may already have a status but only part of its body, so it is not
        // parsed.
        if (answered && !redirected && !watch->tooLarge && reply->error() != QNetworkReply::OperationCanceledError)
            parsed = ApiWrapper::responseWrapper(url, reply->readAll(), &error);
        else
            error = reply->errorString();
        if (parsed) {
            response = *parsed;
        } else {
            Log::line(QStringLiteral("请求异常：") + error);
            auto failure = ApiWrapper::Failure::Other;
            // The order matters: abort() reports OperationCanceledError for the size and time
            // limits too, so their flags are tested before Cancelled. An answer that merely failed
            // to parse stays Other.
            if (redirected)
                failure = ApiWrapper::Failure::Redirected;
            else if (watch->tooLarge)
                failure = ApiWrapper::Failure::TooLarge;
            else if (watch->timedOut || reply->error() == QNetworkReply::TimeoutError)
                failure = ApiWrapper::Failure::Timeout;
            else if (watch->cancelled || reply->error() == QNetworkReply::OperationCanceledError)
                failure = ApiWrapper::Failure::Cancelled;
            response = ApiWrapper::errorWrapper(failure);
        }
        // done runs before end(), so running() still counts this call while its callback works.
        if (guard || !owned)
            done(response);
        end();
    });
}
