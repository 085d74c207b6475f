/*
 * Answers HTTP requests on the loopback interface, as a JSON API under /ssr and as a few HTML
 * pages elsewhere. handle() receives each request, checks its Host and size, and passes it to
 * dispatchApi(), whose route table picks a handler returning an Envelope, or to dispatchPage(),
 * which returns a Page. Both sides share m_accounts and m_orders: an order created through the API
 * is paid on its page, which extends the account's membership. listen() has to succeed first,
 * because the port it stores goes into the Host check and into the URLs handed out.
 */
#include "demo_service.h"
#include "peer_uid.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <memory>

// What dispatchApi() prepares for a handler. Handlers index params without checking, relying on
// their route's pattern to have as many wildcards as they read.
struct DemoService::ApiCall
{
    QStringList params;
    // Filled for POST routes; empty for the others.
    QJsonObject body;
    // Set, and not null, for routes that need a session; null for the rest. Handlers of session
    // routes use it unchecked, so moving one to a route without a session would break it.
    Accounts::Account *account = nullptr;
    const QTcpSocket *socket = nullptr;
    QString from; // the client's network address
};

struct DemoService::Page
{
    QHttpServerResponder::StatusCode status = QHttpServerResponder::StatusCode::Ok;
    QString title;
    // Goes into the page as it is, so whoever builds it has to escape the values it contains.
    // handle() escapes the title.
    QString bodyHtml;
};

namespace {
using Method = QHttpServerRequest::Method;
using Env = DemoService::Envelope;

const QString kSuccess = QStringLiteral("操作成功");
const QString kBadRequest = QStringLiteral("请求格式错误");
const QString kNoAccount = QStringLiteral("用户不存在");

// code travels in the envelope's statusCode member; the HTTP status of an API reply stays 200. The
// default of 500 covers ordinary refusals such as a wrong password.
Env fail(const QString &text, int code = 500)
{
    return Env{code, text, QJsonValue::Null};
}

Env ok(const QJsonValue &data = QJsonValue::Null, const QString &text = kSuccess)
{
    return Env{200, text, data};
}

// Local time without an offset, so the text means the right moment only to a reader in the same
// time zone.
QString isoTime(const QDateTime &t)
{
    return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
}

QString plainTime(const QDateTime &t)
{
    return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Loose on purpose: the address only has to be something mail could be sent to.
bool plausibleEmail(const QString &email)
{
    // The last @ counts. -1 means there is none and 0 that nothing precedes it; an @ at the very
    // end leaves no domain.
    const qsizetype at = email.lastIndexOf(u'@');
    if (at <= 0 || at == email.size() - 1 || email.size() > 254)
        return false;
    // sendSignUpCode() writes the address to the log, where a line break inside it would split the
    // entry in two.
    for (const QChar c : email)
        if (c.category() == QChar::Other_Control)
            return false;
    return true;
}

// Shows the two largest units and drops the rest. With 93784 seconds left, days is 1, hours is
// 7384 / 3600 = 2 and minutes is 184 / 60 = 3, and the text gives 1 day and 2 hours.
QString remainingText(const QDateTime &due)
{
    const qint64 secs = QDateTime::currentDateTimeUtc().secsTo(due);
    if (secs <= 0)
        return QStringLiteral("已过期");
    const qint64 days = secs / 86400, hours = secs % 86400 / 3600, minutes = secs % 3600 / 60;
    if (days > 0)
        return QStringLiteral("%1天%2小时").arg(days).arg(hours);
    if (hours > 0)
        return QStringLiteral("%1小时%2分钟").arg(hours).arg(minutes);
    // With 45 seconds left minutes is 0; showing at least 1 keeps a running membership from
    // reading as used up.
    return QStringLiteral("%1分钟").arg(std::max<qint64>(1, minutes));
}

// Counts from the later of now and the current due date, so a running membership loses no days and
// an expired one is not charged for the gap. On 1 June, one month added to a due date of 10 June
// gives 10 July; added to one of 10 May it gives 1 July. addMonths() falls back to the month's
// last day where needed, as from 31 January to the end of February.
void extendMembership(Accounts::Account &account, int months)
{
    const QDateTime now = QDateTime::currentDateTime();
    account.dueDate = std::max(now, account.dueDate).addMonths(months);
}

// For the log alone; routing compares the enum values.
QString methodName(Method m)
{
    switch (m) {
    case Method::Get: return QStringLiteral("GET");
    case Method::Post: return QStringLiteral("POST");
    case Method::Put: return QStringLiteral("PUT");
    case Method::Delete: return QStringLiteral("DELETE");
    case Method::Head: return QStringLiteral("HEAD");
    case Method::Options: return QStringLiteral("OPTIONS");
    case Method::Patch: return QStringLiteral("PATCH");
    default: return QStringLiteral("OTHER");
    }
}

// QHttpServer keeps whatever a connection sends, for as long as it takes. Each request gets
// kMaxRequestBytes and the request timeout; both start again only once a request has been read
// whole, never by time alone, so a slow sender gains nothing and an idle connection goes.
class ConnectionGuard : public QObject
{
public:
    // The extra 16 KiB leaves room for the request line and headers. A body slightly over
    // kMaxBodyBytes can therefore still arrive whole and get the 413 answer from handle(), while a
    // much larger request is cut off without one.
    static constexpr qint64 kMaxRequestBytes = DemoService::kMaxBodyBytes + 16 * 1024;

    // The socket becomes the parent, so the guard and its timer go when the socket does.
    ConnectionGuard(QTcpSocket *socket, int timeoutMs) : QObject(socket), m_timeoutMs(timeoutMs)
    {
        m_deadline.setSingleShot(true);
        m_deadline.callOnTimeout(socket, &QTcpSocket::abort);
        // Runs from the moment the connection is taken over, so a client that connects and sends
        // nothing is dropped too.
        m_deadline.start(m_timeoutMs);
        // Connected before the server's own handler, so it runs first.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            // bytesAvailable() counts what is still unread. The sum equals the bytes received as
            // long as the server's handler, which runs next, empties the socket each time; bytes
            // left behind would be counted again at the next signal.
            m_received += socket->bytesAvailable();
            if (m_received > kMaxRequestBytes)
                socket->abort();
        });
    }

    // The server has read a whole request from the socket: the next one starts afresh.
    static void requestRead(QTcpSocket *socket)
    {
        if (!socket)
            return;
        // No Q_OBJECT here, so no findChild: the socket has other children of its own.
        for (QObject *child : socket->children()) {
            if (auto *guard = dynamic_cast<ConnectionGuard *>(child)) {
                guard->m_received = 0;
                // start() on a running timer restarts it with the full interval, so this also
                // limits the wait for the next request on a kept-open connection.
                guard->m_deadline.start(guard->m_timeoutMs);
            }
        }
    }

private:
    int m_timeoutMs;
    qint64 m_received = 0;
    QTimer m_deadline;
};

// Attaches a ConnectionGuard to each socket as it is handed out. nextPendingConnection() is
// virtual, so the HTTP server, which takes its sockets through it, gets them already guarded.
class GuardedTcpServer : public QTcpServer
{
public:
    // A retry that fails raises acceptError again, which schedules the next one, so attempts go on
    // at this interval until one succeeds.
    static constexpr int kAcceptRetryMs = 100;

    GuardedTcpServer(int requestTimeoutMs, std::function<void(const QString &)> log, QObject *parent)
        : QTcpServer(parent), m_requestTimeoutMs(requestTimeoutMs), m_log(std::move(log))
    {
        // After a failed accept (no descriptors left, say) QTcpServer stops accepting for
        // good: try again shortly, so the service comes back once descriptors are free.
        connect(this, &QTcpServer::acceptError, this, [this] {
            // Logs the first failure of a run only; at one attempt every 100 ms the log would
            // otherwise grow by about ten lines a second.
            if (!m_acceptFailing)
                m_log(QStringLiteral("cannot accept connections (%1); trying again").arg(errorString()));
            m_acceptFailing = true;
            QTimer::singleShot(kAcceptRetryMs, this, &QTcpServer::resumeAccepting);
        });
    }

    QTcpSocket *nextPendingConnection() override
    {
        QTcpSocket *socket = QTcpServer::nextPendingConnection();
        // Null means no connection is waiting. This has to be tested before m_acceptFailing is
        // cleared, since an empty queue does not show that accepting works again.
        if (!socket)
            return nullptr;
        if (m_acceptFailing) {
            m_acceptFailing = false;
            m_log(QStringLiteral("accepting connections again"));
        }
        // Not leaked: the guard is a child of the socket.
        new ConnectionGuard(socket, m_requestTimeoutMs);
        return socket;
    }

private:
    int m_requestTimeoutMs;
    std::function<void(const QString &)> m_log;
    bool m_acceptFailing = false;
};

// A page elsewhere may post text/plain or a form to 127.0.0.1 without asking first; JSON it
// may send only after a preflight this service never grants.
bool jsonContentType(const QByteArray &value)
{
    // Parameters after a semicolon are ignored, so "application/json; charset=utf-8" passes.
    // split() returns at least one element even for an empty value, which keeps constFirst() valid
    // when the header is missing.
    return value.split(';').constFirst().trimmed().compare("application/json", Qt::CaseInsensitive) == 0;
}

// A missing member and one of another type both give false and leave *out untouched.
// registerAccount() relies on this for its optional device identifier.
bool textMember(const QJsonObject &o, const QString &key, QString *out)
{
    const QJsonValue v = o.value(key);
    if (!v.isString())
        return false;
    *out = v.toString();
    return true;
}
} // namespace

DemoService::DemoService(const DemoOptions &options, QObject *parent)
    : QObject(parent), m_options(options), m_catalog(options.extraLines)
{
    const QDateTime now = QDateTime::currentDateTime();
    // The seeded user joined a few days ago.
    if (Accounts::Account *user = m_accounts.create(m_options.userEmail, m_options.userPassword,
                                                    now.addDays(m_options.userDays))) {
        user->createTime = now.addDays(-3);
        // An empty device may end up in the set, but it opens nothing, because resetPassword()
        // refuses an empty identifier before looking here.
        user->devices.insert(m_options.userDevice);
        user->ownerUid = m_options.userUid;
    }
    m_accounts.create(m_options.adminEmail, m_options.adminPassword, now.addYears(1), true);

    // No route is registered on the server, so requests land in this handler and handle() does the
    // routing itself.
    m_server.setMissingHandler([this](const QHttpServerRequest &request,
                                      QHttpServerResponder &&responder) {
        handle(request, std::move(responder));
    });
    m_purge.callOnTimeout(this, &DemoService::purgeExpired);
    m_purge.start(60 * 1000);
}

// Paid orders stay, so their pages go on saying that they are paid. An order's age is looked at
// here and not when it is paid, so an unpaid one may outlive kOrderTtlSecs until the next run of
// the timer, about a minute at most.
void DemoService::purgeExpired()
{
    m_accounts.purgeExpired();
    const QDateTime now = QDateTime::currentDateTime();
    m_orders.removeIf([&now](const auto &e) { return !e.value().paid && e.value().created.secsTo(now) >= kOrderTtlSecs; });
}

bool DemoService::ownHost(const QByteArray &host) const
{
    const QByteArray port = ':' + QByteArray::number(m_port);
    for (const char *name : {"127.0.0.1", "localhost", "[::1]"})
        if (host.compare(QByteArray(QByteArray(name) + port), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

DemoService::~DemoService() = default;

// The service does not take ownership, so the device has to stay open while lines may be logged.
// After a null device the next line goes to standard output.
void DemoService::setLogDevice(QIODevice *device)
{
    m_log = device;
}

void DemoService::log(const QString &line)
{
    // Opened on first use, so a device set beforehand keeps standard output untouched. If opening
    // fails, the line is dropped and the next call tries again.
    if (!m_log) {
        auto *out = new QFile(this);
        if (!out->open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            delete out;
            return;
        }
        m_stdout = m_log = out;
    }
    QByteArray bytes = line.toUtf8();
    bytes.append('\n');
    m_log->write(bytes);
    // Unbuffered concerns QFile; the C library's stdout keeps its own buffer. Without the flush,
    // lines would show up late when the output goes to a pipe or a file.
    if (m_log == m_stdout)
        std::fflush(stdout);
}

bool DemoService::listen(QString *error)
{
    // Our own socket, so a busy port is reported with its reason.
    auto *tcp = new GuardedTcpServer(m_options.requestTimeoutSeconds * 1000,
                                     [this](const QString &line) { log(line); }, &m_server);
    if (!tcp->listen(QHostAddress::LocalHost, m_options.port)) {
        if (error)
            *error = QStringLiteral("cannot listen on 127.0.0.1:%1: %2")
                         .arg(QString::number(m_options.port), tcp->errorString());
        delete tcp;
        return false;
    }
    // bind() expects a server that is already listening, so it has to follow listen().
    m_server.bind(tcp);
    // Ask the socket and not the options: with port 0 the system has picked the number, and
    // ownHost() and siteUrl() need the real one.
    m_port = tcp->serverPort();
    log(QStringLiteral("listening on 127.0.0.1:%1").arg(m_port));
    log(QStringLiteral("accounts: %1 (user), %2 (administrator)")
            .arg(m_options.userEmail, m_options.adminEmail));
    return true;
}

QUrl DemoService::apiBaseUrl() const
{
    return QUrl(siteUrl(QStringLiteral("/ssr")));
}

// The path is put in last, so percent signs in it are not taken for markers.
QString DemoService::siteUrl(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

void DemoService::handle(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    // Comes before every early return: the request has arrived whole, and a refused one also has
    // to restart the connection's byte count and deadline.
    ConnectionGuard::requestRead(responder.socket());
    // Route on the encoded path: an encoded "/" inside an e-mail stays inside its segment.
    const QString encodedPath = request.url().path(QUrl::FullyEncoded);
    // "/ssr/app/version" splits into an empty string, "ssr", "app" and "version"; the empty first
    // part is dropped. raw stays encoded for the log, and segments holds the decoded parts used
    // for routing. An address with %2F in it is thus still one segment.
    QStringList raw = encodedPath.split(u'/');
    if (!raw.isEmpty() && raw.constFirst().isEmpty())
        raw.removeFirst();
    QStringList segments;
    for (const QString &s : std::as_const(raw))
        segments.append(QUrl::fromPercentEncoding(s.toLatin1()));

    const QString method = methodName(request.method());
    // Checked before any dispatch, so a request under a foreign name reaches no account or order.
    if (!ownHost(request.value("Host"))) {
        responder.write("Misdirected request\n", "text/plain", QHttpServerResponder::StatusCode::MisdirectedRequest);
        log(QStringLiteral("%1 %2 -> HTTP 421 (Host %3)").arg(method, encodedPath, QString::fromLatin1(request.value("Host").left(100))));
        return;
    }
    if (request.body().size() > kMaxBodyBytes) {
        responder.write("Request body too large\n", "text/plain", QHttpServerResponder::StatusCode::PayloadTooLarge);
        log(QStringLiteral("%1 %2 -> HTTP 413").arg(method, encodedPath));
        return;
    }
    // value(0) gives an empty string for an empty list, where indexing would be out of range.
    if (segments.value(0) == QLatin1String("ssr")) {
        const Envelope env = dispatchApi(request, responder.socket(), segments.mid(1));
        const QJsonObject o{{QStringLiteral("statusCode"), env.statusCode},
                            {QStringLiteral("statusText"), env.statusText},
                            {QStringLiteral("data"), env.data}};
        // No status is passed, so the HTTP status is 200 even when the envelope reports an error;
        // clients have to read statusCode.
        responder.write(QJsonDocument(o).toJson(QJsonDocument::Compact),
                        {{"Content-Type", "application/json; charset=utf-8"},
                         {"Cache-Control", "no-store"}});
        log(QStringLiteral("%1 %2 -> %3").arg(method, encodedPath, QString::number(env.statusCode)));
        return;
    }

    const Page page = dispatchPage(request, segments);
    // The two-argument arg() replaces both markers in one pass, so a percent sequence inside the
    // title or body is left alone.
    const QString html = QStringLiteral(
        "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>%1</title><style>"
        "body{font-family:sans-serif;background:#f7f7fb;color:#222;margin:0;padding:40px}"
        "main{max-width:480px;margin:auto;background:#fff;border-radius:12px;padding:24px 32px;"
        "box-shadow:0 2px 8px #0002}h1{font-size:22px}.price{color:#d6a650;font-size:28px;"
        "font-weight:bold}button{background:#f3d49e;color:#463014;border:0;border-radius:8px;"
        "padding:12px 32px;font-size:16px;cursor:pointer}.note{color:#888;font-size:13px}"
        "</style></head><body><main>%2</main></body></html>\n")
                             .arg(page.title.toHtmlEscaped(), page.bodyHtml);
    // The policy blocks scripts and outside resources. It has to allow inline styles for the style
    // block above, and form posts to this service for the payment button.
    responder.write(html.toUtf8(),
                    {{"Content-Type", "text/html; charset=utf-8"},
                     {"Cache-Control", "no-store"},
                     {"Content-Security-Policy",
                      "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'"}},
                    page.status);
    // An order id is what lets one pay for an order: keep it off the console.
    if (raw.value(0) == QLatin1String("pay") && raw.size() > 1)
        raw[1] = QStringLiteral("<order>");
    log(QStringLiteral("%1 /%2 -> HTTP %3")
            .arg(method, raw.join(u'/'), QString::number(int(page.status))));
}

// Finds the OS user at the client's end of the connection. m_peerUid, when set, replaces the
// lookup. The client's address and port are passed first, then ours. An empty result means
// unknown, and resetPassword() takes it as a refusal.
std::optional<uint> DemoService::peerUid(const ApiCall &call) const
{
    if (!call.socket)
        return std::nullopt;
    if (m_peerUid)
        return m_peerUid(*call.socket);
    return PeerUid::lookup({call.socket->peerAddress(), call.socket->peerPort(),
                            call.socket->localAddress(), call.socket->localPort()});
}

// Takes the first route whose length, fixed segments and method fit. Then it checks the session,
// then the body, so a caller who is not signed in learns nothing about the parameters.
DemoService::Envelope DemoService::dispatchApi(const QHttpServerRequest &request,
                                               const QTcpSocket *socket,
                                               const QStringList &segments)
{
    struct Route
    {
        Method method;
        QStringList pattern; // "*" takes one path parameter
        bool needsSession;
        Envelope (DemoService::*handler)(const ApiCall &);
    };
    const QString any = QStringLiteral("*");
    const QString user = QStringLiteral("ssr-user");
    const QString line = QStringLiteral("ssr-line");
    const QString pay = QStringLiteral("ssr-pay-order");
    const Route routes[] = {
        {Method::Post, {user, QStringLiteral("login")}, false, &DemoService::login},
        {Method::Get, {user, QStringLiteral("registerEmail"), any}, false, &DemoService::sendSignUpCode},
        {Method::Post, {user, QStringLiteral("register")}, false, &DemoService::registerAccount},
        {Method::Get, {user, QStringLiteral("resetPassword"), any, any}, false, &DemoService::resetPassword},
        {Method::Get, {QStringLiteral("app"), QStringLiteral("version")}, false, &DemoService::version},
        {Method::Get, {line, QStringLiteral("v2rayConfig"), any, any}, true, &DemoService::v2rayConfig},
        {Method::Get, {line, QStringLiteral("lines")}, true, &DemoService::lines},
        {Method::Get, {user, QStringLiteral("dueDateTime")}, true, &DemoService::dueDateTime},
        {Method::Get, {pay, QStringLiteral("goodList")}, true, &DemoService::goodList},
        {Method::Get, {pay, QStringLiteral("recharge2"), any}, true, &DemoService::createOrder},
        {Method::Get, {user, QStringLiteral("findByEmail"), any}, true, &DemoService::findByEmail},
        {Method::Get, {user, QStringLiteral("topUp"), any, any}, true, &DemoService::topUp},
    };

    // Separates the two failures at the end: a path that matched under another method gives 405,
    // one that matched nothing gives 404.
    bool pathKnown = false;
    for (const Route &route : routes) {
        if (route.pattern.size() != segments.size())
            continue;
        ApiCall call;
        call.socket = socket;
        call.from = request.remoteAddress().toString();
        bool match = true;
        // For ssr-line/v2rayConfig/5/1, resetPassword's pattern has the same length but fails on
        // its first segment; v2rayConfig's fits and leaves params as "5", "1".
        for (qsizetype i = 0; i < segments.size() && match; ++i) {
            if (route.pattern[i] == any)
                call.params.append(segments[i]);
            else
                match = route.pattern[i] == segments[i];
        }
        if (!match)
            continue;
        pathKnown = true;
        // Goes on instead of failing, so a later row may serve the same path with another method.
        if (route.method != request.method())
            continue;

        if (route.needsSession) {
            // Fills call.account for a valid session. Expired has its own code, so a client can
            // tell it from never having signed in.
            switch (m_accounts.session(request.value("token"), &call.account)) {
            case Accounts::Session::Missing:
            case Accounts::Session::Unknown:
                return fail(QStringLiteral("用户未登录"), 401);
            case Accounts::Session::Expired:
                return fail(QStringLiteral("登录信息已过期"), 440);
            case Accounts::Session::Valid:
                break;
            }
        }
        if (route.method == Method::Post) {
            if (!jsonContentType(request.value("Content-Type")))
                return fail(kBadRequest, 415);
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(request.body(), &error);
            // fromJson() also accepts an array at the top level; the handlers look up named
            // members, so an object is required.
            if (error.error != QJsonParseError::NoError || !doc.isObject())
                return fail(kBadRequest);
            call.body = doc.object();
        }
        return (this->*route.handler)(call);
    }
    return pathKnown ? fail(QStringLiteral("请求方法不支持"), 405)
                     : fail(QStringLiteral("接口不存在"), 404);
}

DemoService::Envelope DemoService::login(const ApiCall &call)
{
    QString email, password;
    if (!textMember(call.body, QStringLiteral("email"), &email)
        || !textMember(call.body, QStringLiteral("passWord"), &password))
        return fail(kBadRequest);
    // Comes before the password check, so during a hold even the right password is refused.
    if (m_accounts.loginHeldBack(call.from, email))
        return fail(QStringLiteral("登录失败次数过多，请稍后再试"));
    const Accounts::Account *account = m_accounts.find(email);
    // The same answer for an unknown address and a wrong password.
    if (!account || !m_accounts.checkPassword(*account, password)) {
        m_accounts.loginFailed(call.from, email);
        return fail(QStringLiteral("用户名或密码错误"));
    }
    m_accounts.loginSucceeded(call.from, email);
    return ok(m_accounts.openSession(*account, m_options.tokenTtlSeconds),
              QStringLiteral("登录成功"));
}

DemoService::Envelope DemoService::sendSignUpCode(const ApiCall &call)
{
    const QString email = call.params[0];
    if (!plausibleEmail(email))
        return fail(QStringLiteral("邮箱格式不正确"));
    if (m_accounts.find(email))
        return fail(QStringLiteral("该邮箱已注册"));
    // No value means the address has to wait before it gets another code.
    const std::optional<QString> code = m_accounts.issueCode(email, m_options.codeTtlSeconds, m_options.codeIntervalSeconds);
    if (!code)
        return fail(QStringLiteral("验证码发送过于频繁，请稍后再试"));
    // In place of sending mail.
    log(QStringLiteral("sign-up code for %1: %2").arg(email, *code));
    // The code itself is not in the reply; whoever signs up has to read it from the log.
    return ok(QJsonValue::Null, QStringLiteral("验证码已发送"));
}

DemoService::Envelope DemoService::registerAccount(const ApiCall &call)
{
    QString email, password, code, deviceId;
    if (!textMember(call.body, QStringLiteral("email"), &email)
        || !textMember(call.body, QStringLiteral("passWord"), &password)
        || !textMember(call.body, QStringLiteral("randomCode"), &code))
        return fail(kBadRequest);
    // Optional: the result is ignored, and deviceId stays empty if the member is missing or not
    // text. The account then starts with no device to reset its password from.
    textMember(call.body, QStringLiteral("deviceId"), &deviceId);
    if (!plausibleEmail(email))
        return fail(QStringLiteral("邮箱格式不正确"));
    if (m_accounts.find(email))
        return fail(QStringLiteral("该邮箱已注册"));
    if (password.size() < 6)
        return fail(QStringLiteral("密码长度不能少于6位"));
    // Last of the checks, so a bad address or a short password is reported before the code is
    // touched.
    if (!m_accounts.takeCode(email, code.trimmed()))
        return fail(QStringLiteral("验证码错误或已过期"));
    // A month of membership as a welcome.
    Accounts::Account *account =
        m_accounts.create(email, password, QDateTime::currentDateTime().addMonths(1));
    if (!deviceId.isEmpty())
        account->devices.insert(deviceId);
    // Remembered for resetPassword(), which demands the same user later. If the lookup finds none,
    // the field stays empty and resets are refused for this account.
    account->ownerUid = peerUid(call);
    return ok(m_accounts.openSession(*account, m_options.tokenTtlSeconds), QStringLiteral("注册成功"));
}

DemoService::Envelope DemoService::resetPassword(const ApiCall &call)
{
    Accounts::Account *account = m_accounts.find(call.params[0]);
    if (!account)
        return fail(kNoAccount);
    // The reset password is published, and every user of the machine can read its device
    // identifier: what keeps them out is the OS user at the other end of the connection, which
    // must be the one that signed the account up. The device identifier still keeps out a web
    // page the owner opens, which connects as the owner but cannot read it. Never for an
    // administrator.
    const QString deviceId = call.params[1];
    const std::optional<uint> uid = account->ownerUid ? peerUid(call) : std::nullopt;
    // !uid has to be tested as well as the comparison: two empty optionals compare equal, so
    // without it an account with no known owner would pass.
    if (account->admin || !uid || uid != account->ownerUid || deviceId.isEmpty()
        || !account->devices.contains(deviceId))
        return fail(QStringLiteral("无法在此设备上重置该账号的密码"));
    m_accounts.setPassword(*account, m_options.resetPassword);
    // A new password ends the sessions opened with the old one.
    m_accounts.closeSessionsOf(*account);
    return ok(QJsonValue::Null, QStringLiteral("密码已重置"));
}

DemoService::Envelope DemoService::version(const ApiCall &)
{
    return ok(QJsonObject{{QStringLiteral("version"), m_options.latestVersion},
                          {QStringLiteral("filePath"), siteUrl(QStringLiteral("/download"))}});
}

DemoService::Envelope DemoService::v2rayConfig(const ApiCall &call)
{
    bool isNumber = false;
    // toInt() returns 0 for text that is no number, so isNumber is what tells "abc" from a real 0.
    const int id = call.params[0].toInt(&isNumber);
    if (!isNumber || !m_catalog.hasLine(id))
        return fail(QStringLiteral("线路不存在"));
    const QString mode = call.params[1];
    if (mode != QLatin1String("1") && mode != QLatin1String("2"))
        return fail(QStringLiteral("代理模式错误"));
    // An expiry exactly now counts as expired, in line with remainingText().
    if (call.account->dueDate <= QDateTime::currentDateTime())
        return fail(QStringLiteral("会员已过期，请充值后使用"));
    // The line id is checked for existence and goes no further; the configuration is the same for
    // each line. The texts "1" and "2" match the values of Catalog::Mode.
    return ok(Catalog::v2rayConfig(m_options.socksPort, mode == QLatin1String("1")
                                                            ? Catalog::Mode::Smart
                                                            : Catalog::Mode::Global,
                                     m_options.lineServerHost, m_options.lineServerPort));
}

DemoService::Envelope DemoService::lines(const ApiCall &)
{
    return ok(m_catalog.lines());
}

DemoService::Envelope DemoService::dueDateTime(const ApiCall &call)
{
    return ok(remainingText(call.account->dueDate));
}

DemoService::Envelope DemoService::goodList(const ApiCall &)
{
    return ok(Catalog::plansJson());
}

DemoService::Envelope DemoService::createOrder(const ApiCall &call)
{
    bool isNumber = false;
    // toInt() runs before plan() is called, so isNumber is settled by the time it is tested below.
    const Catalog::Plan *plan = Catalog::plan(call.params[0].toInt(&isNumber));
    if (!isNumber || !plan)
        return fail(QStringLiteral("套餐不存在"));
    // Unpaid orders of one account are few: the oldest makes way.
    QList<QString> open;
    // Keys are collected first and the removal comes after the loop, since removing an entry would
    // invalidate the iterator.
    for (auto it = m_orders.cbegin(); it != m_orders.cend(); ++it)
        if (!it->paid && it->accountEmail == call.account->email)
            open.append(it.key());
    if (open.size() >= kMaxOpenOrders) {
        // Serials rise by one with each order, so they tell the oldest even when two orders carry
        // the same creation time.
        m_orders.remove(*std::min_element(open.cbegin(), open.cend(), [this](const QString &a, const QString &b) {
            return m_orders.value(a).serial < m_orders.value(b).serial;
        }));
    }
    const QString id = Accounts::randomHex(16);
    // Stores the plan's number and not its price, so the order page shows what the catalog says
    // when it is opened.
    m_orders.insert(id, Order{call.account->email, plan->number, false, QDateTime::currentDateTime(), ++m_orderSerial});
    return ok(siteUrl(QStringLiteral("/pay/") + id), QStringLiteral("订单已创建"));
}

DemoService::Envelope DemoService::findByEmail(const ApiCall &call)
{
    // Checked before the lookup, so an ordinary account cannot find out which addresses are
    // registered.
    if (!call.account->admin)
        return fail(QStringLiteral("无权限执行此操作"), 403);
    const Accounts::Account *account = m_accounts.find(call.params[0]);
    if (!account)
        return fail(kNoAccount);
    return ok(QJsonObject{{QStringLiteral("email"), account->email},
                          {QStringLiteral("createTime"), isoTime(account->createTime)},
                          {QStringLiteral("dueDate"), isoTime(account->dueDate)}});
}

DemoService::Envelope DemoService::topUp(const ApiCall &call)
{
    if (!call.account->admin)
        return fail(QStringLiteral("无权限执行此操作"), 403);
    Accounts::Account *account = m_accounts.find(call.params[0]);
    if (!account)
        return fail(kNoAccount);
    bool isNumber = false;
    const Catalog::Plan *plan = Catalog::plan(call.params[1].toInt(&isNumber));
    if (!isNumber || !plan)
        return fail(QStringLiteral("充值类型错误"));
    // Takes effect at once, without an order. The reply carries the new due date in data and, in
    // plainer form, in the message.
    extendMembership(*account, plan->months);
    return ok(isoTime(account->dueDate), QStringLiteral("已为 %1 充值%2，到期时间 %3")
                                              .arg(account->email, plan->periodText,
                                                   plainTime(account->dueDate)));
}

DemoService::Page DemoService::dispatchPage(const QHttpServerRequest &request,
                                            const QStringList &segments)
{
    const bool get = request.method() == Method::Get;
    const bool post = request.method() == Method::Post;
    // A request for "/" leaves one empty segment once the leading one is removed, an empty path
    // leaves none; both mean the home page.
    if (get && (segments.isEmpty() || segments == QStringList{QString()}))
        return homePage();
    if (get && segments == QStringList{QStringLiteral("download")})
        return downloadPage();
    // Viewing an order is a GET and paying a POST, so following or preloading the link pays
    // nothing. A known path with the wrong method falls through to the 404 page.
    if (segments.value(0) == QLatin1String("pay")) {
        if (get && segments.size() == 2)
            return orderPage(segments[1]);
        if (post && segments.size() == 3 && segments[2] == QLatin1String("confirm"))
            return confirmPayment(segments[1]);
    }
    return Page{QHttpServerResponder::StatusCode::NotFound, QStringLiteral("页面不存在"),
                QStringLiteral("<h1>页面不存在</h1><p class=\"note\">Vorlune加速器演示服务</p>")};
}

DemoService::Page DemoService::homePage() const
{
    return Page{QHttpServerResponder::StatusCode::Ok, QStringLiteral("Vorlune加速器"),
                QStringLiteral("<h1>Vorlune加速器</h1><p>这是本机的演示服务，代替正式服务运行客户端。</p>"
                               "<p class=\"note\">接口地址：%1</p>")
                    .arg(apiBaseUrl().toString().toHtmlEscaped())};
}

DemoService::Page DemoService::downloadPage() const
{
    return Page{QHttpServerResponder::StatusCode::Ok, QStringLiteral("下载 VorluneVPN"),
                QStringLiteral("<h1>VorluneVPN %1</h1><p>最新版本：%1</p>"
                               "<p class=\"note\">演示服务不提供安装包，请从源代码构建。</p>")
                    .arg(m_options.latestVersion.toHtmlEscaped())};
}

DemoService::Page DemoService::orderPage(const QString &orderId) const
{
    const auto it = m_orders.constFind(orderId);
    if (it == m_orders.constEnd())
        return Page{QHttpServerResponder::StatusCode::NotFound, QStringLiteral("订单不存在"),
                    QStringLiteral("<h1>订单不存在</h1>")};
    // Used unchecked: createOrder() stores an order only after finding its plan. A catalog that
    // dropped plans while running would break this and confirmPayment().
    const Catalog::Plan *plan = Catalog::plan(it->plan);
    QString body = QStringLiteral("<h1>%1</h1><p>账号：%2</p><p class=\"price\">¥%3</p>"
                                  "<p class=\"note\">已减%4元 · 演示支付，不会产生真实扣款</p>")
                       .arg(plan->name.toHtmlEscaped(), it->accountEmail.toHtmlEscaped(),
                            QString::number(plan->amount), QString::number(plan->discount));
    // A paid order gets no button, and confirmPayment() makes the same check for a page still open
    // from before.
    if (it->paid)
        body += QStringLiteral("<p>该订单已支付。</p>");
    else
        body += QStringLiteral("<form method=\"post\" action=\"/pay/%1/confirm\">"
                               "<button type=\"submit\">确认支付</button></form>")
                    .arg(orderId.toHtmlEscaped());
    return Page{QHttpServerResponder::StatusCode::Ok, QStringLiteral("订单支付"), body};
}

DemoService::Page DemoService::confirmPayment(const QString &orderId)
{
    const auto it = m_orders.find(orderId);
    if (it == m_orders.end())
        return Page{QHttpServerResponder::StatusCode::NotFound, QStringLiteral("订单不存在"),
                    QStringLiteral("<h1>订单不存在</h1>")};
    // Looked up before anything changes, so an order whose account is missing stays unpaid.
    Accounts::Account *account = m_accounts.find(it->accountEmail);
    if (!account)
        return Page{QHttpServerResponder::StatusCode::NotFound, kNoAccount,
                    QStringLiteral("<h1>%1</h1>").arg(kNoAccount)};
    const Catalog::Plan *plan = Catalog::plan(it->plan);
    QString heading = QStringLiteral("该订单已支付");
    // Makes a repeated post harmless: the first adds the plan's months and sets paid, and a
    // second, from a double click or a reload, just shows the due date again.
    if (!it->paid) {
        extendMembership(*account, plan->months);
        it->paid = true;
        heading = QStringLiteral("支付成功");
    }
    return Page{QHttpServerResponder::StatusCode::Ok, heading,
                QStringLiteral("<h1>%1</h1><p>%2 · %3</p><p>会员到期时间：%4</p>"
                               "<p class=\"note\">可以关闭此页面，回到客户端刷新时长。</p>")
                    .arg(heading, plan->name.toHtmlEscaped(), account->email.toHtmlEscaped(),
                         plainTime(account->dueDate))};
}
