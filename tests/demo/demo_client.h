#pragma once

// Drives an in-process DemoService over real HTTP on 127.0.0.1, bypassing any system proxy.

#include "demo_service.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <memory>

struct Answer
{
    int httpStatus = 0;
    QByteArray body;
    QJsonObject envelope;

    int code() const { return envelope.value(QStringLiteral("statusCode")).toInt(-1); }
    QString text() const { return envelope.value(QStringLiteral("statusText")).toString(); }
    QJsonValue data() const { return envelope.value(QStringLiteral("data")); }
};

// A whole response at the start of raw: the bytes it took, or 0 while it is incomplete.
inline qsizetype parseResponse(const QByteArray &raw, Answer *a)
{
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return 0;
    const QList<QByteArray> lines = raw.left(end).split('\n');
    qsizetype length = 0;
    for (const QByteArray &line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            length = line.mid(colon + 1).trimmed().toLongLong();
    }
    if (raw.size() < end + 4 + length)
        return 0;
    a->httpStatus = lines[0].split(' ').value(1).toInt();
    a->body = raw.mid(end + 4, length);
    a->envelope = QJsonDocument::fromJson(a->body).object();
    return end + 4 + length;
}

// A connection of our own, for what QNetworkAccessManager does not do: another loopback source
// address, several requests on one connection, a request left unfinished.
class RawConnection
{
public:
    bool open(quint16 port, const QHostAddress &from = QHostAddress(QHostAddress::LocalHost))
    {
        if (!m_socket.bind(from))
            return false;
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        return m_socket.waitForConnected(10000);
    }
    void write(const QByteArray &bytes) { m_socket.write(bytes); }
    // The next whole response; an empty answer when none comes.
    Answer answer()
    {
        Answer a;
        QSignalSpy ready(&m_socket, &QIODevice::readyRead);
        qsizetype used = 0;
        while (!(used = parseResponse(m_buffer += m_socket.readAll(), &a)))
            if (!ready.wait(10000))
                return Answer();
        m_buffer.remove(0, used);
        return a;
    }
    QAbstractSocket::SocketState state() const { return m_socket.state(); }

private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
};

class DemoHarness
{
public:
    static constexpr char kJson[] = "application/json; charset=utf-8"; // what the client sends

    DemoHarness() { m_nam.setProxy(QNetworkProxy::NoProxy); }

    static DemoOptions testOptions()
    {
        DemoOptions o;
        o.port = 0;
        o.userDevice = QStringLiteral("seeded-device");
        return o;
    }

    // Starts a fresh service (dropping any earlier one) whose console is captured.
    bool start(const DemoOptions &options = testOptions())
    {
        m_service.reset();
        m_console = std::make_unique<QBuffer>();
        m_console->open(QIODevice::ReadWrite);
        m_service = std::make_unique<DemoService>(options);
        m_service->setLogDevice(m_console.get());
        return m_service->listen();
    }

    DemoService &service() { return *m_service; }
    QString console() const { return QString::fromUtf8(m_console->data()); }
    QString root() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_service->port()); }

    static QString segment(const QString &value)
    {
        return QString::fromLatin1(QUrl::toPercentEncoding(value));
    }

    // path is already encoded and relative to the site root ("/ssr/..." for the API).
    Answer get(const QString &path, const QString &token = {})
    {
        return send("GET", path, {}, token);
    }
    // With a Host header of its own (what a page that rebound its DNS name would send).
    Answer getAs(const QByteArray &host, const QString &path)
    {
        return send("GET", path, {}, {}, host);
    }
    Answer post(const QString &path, const QByteArray &body, const QString &token = {},
                const QByteArray &contentType = kJson)
    {
        return send("POST", path, body, token, {}, contentType);
    }
    Answer postJson(const QString &path, const QJsonObject &body, const QString &token = {})
    {
        return post(path, QJsonDocument(body).toJson(QJsonDocument::Compact), token);
    }

    // A request as bytes, addressed to this service.
    QByteArray rawRequest(const QByteArray &verb, const QString &path, const QByteArray &body = {},
                          const QByteArray &contentType = kJson) const
    {
        QByteArray r = verb + ' ' + path.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1:"
                       + QByteArray::number(m_service->port()) + "\r\n";
        if (verb == "POST")
            r += "Content-Type: " + contentType + "\r\nContent-Length: "
                 + QByteArray::number(body.size()) + "\r\n";
        return r + "\r\n" + body;
    }
    // One request over a connection from another loopback address (any of 127.0.0.0/8).
    Answer sendFrom(const QHostAddress &from, const QByteArray &request)
    {
        RawConnection c;
        if (!c.open(m_service->port(), from))
            return Answer();
        c.write(request);
        return c.answer();
    }

    QString login(const QString &email, const QString &password)
    {
        const Answer a = postJson(QStringLiteral("/ssr/ssr-user/login"),
                                  {{QStringLiteral("email"), email},
                                   {QStringLiteral("passWord"), password}});
        return a.code() == 200 ? a.data().toString() : QString();
    }

    // The code the service printed for this address most recently.
    QString lastCode(const QString &email) const
    {
        const QRegularExpression re(QStringLiteral("sign-up code for %1: (\\d{6})\\n")
                                        .arg(QRegularExpression::escape(email)));
        QString code;
        for (auto it = re.globalMatch(console()); it.hasNext();)
            code = it.next().captured(1);
        return code;
    }

private:
    Answer send(const QByteArray &verb, const QString &path, const QByteArray &body,
                const QString &token, const QByteArray &host = {},
                const QByteArray &contentType = kJson)
    {
        QNetworkRequest request(QUrl::fromEncoded(root().toLatin1() + path.toLatin1(),
                                                  QUrl::StrictMode));
        request.setRawHeader("content-type", contentType); // as the client writes it
        if (!token.isEmpty())
            request.setRawHeader("token", token.toLatin1());
        if (!host.isEmpty())
            request.setRawHeader("Host", host);
        std::unique_ptr<QNetworkReply> reply(
            verb == "GET" ? m_nam.get(request) : m_nam.post(request, body));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        Answer a;
        if (!reply->isFinished() && !finished.wait(10000))
            return a;
        a.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.body = reply->readAll();
        a.envelope = QJsonDocument::fromJson(a.body).object();
        return a;
    }

    QNetworkAccessManager m_nam;
    std::unique_ptr<QBuffer> m_console;
    std::unique_ptr<DemoService> m_service;
};
