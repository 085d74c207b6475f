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

class DemoHarness
{
public:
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
    Answer post(const QString &path, const QByteArray &body, const QString &token = {})
    {
        return send("POST", path, body, token);
    }
    Answer postJson(const QString &path, const QJsonObject &body, const QString &token = {})
    {
        return post(path, QJsonDocument(body).toJson(QJsonDocument::Compact), token);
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
                const QString &token, const QByteArray &host = {})
    {
        QNetworkRequest request(QUrl::fromEncoded(root().toLatin1() + path.toLatin1(),
                                                  QUrl::StrictMode));
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json; charset=utf-8"));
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
