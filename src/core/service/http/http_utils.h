#pragma once
#include "base_res.h"

#include <QMap>
#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>
#include <functional>

// The one HTTP client of the service API. Every call completes with an envelope, never with an
// error; it shows nothing.
class HttpUtils : public QObject
{
    Q_OBJECT
public:
    using Callback = std::function<void(const BaseResponse &)>;
    using Params = QMap<QString, QString>;
    struct Timeouts
    {
        int connectMs = 150000;
        int receiveMs = 150000; // longest silence while waiting for the answer
        int sendMs = 10000;
        int totalMs = 180000; // the whole call: an answer that drips in never ends otherwise
    };
    static constexpr qint64 kMaxAnswerBytes = 16 << 20;

    static HttpUtils &instance();

    // The callback is dropped when context is destroyed before the answer arrives.
    void get(const QString &path, QObject *context, Callback done);
    void post(const QString &path, const Params &body, QObject *context, Callback done);
    void _request(const QString &path, const QByteArray &method, const Params &params,
                  QObject *context, Callback done);

    // Base URL + path, doubled slashes after the scheme folded, query appended, path normalised.
    static QUrl requestUrl(const QString &baseUrl, const QString &path, const Params &query = {});
    // One path segment, percent-encoded as RFC 3986 requires ("/", "?", "#", " " cannot escape).
    static QString segment(const QString &value);

    // Settings are fixed for the client; tests point them elsewhere.
    QString baseUrl() const { return m_baseUrl; }
    void setBaseUrl(const QString &url) { m_baseUrl = url; }
    Timeouts timeouts() const { return m_timeouts; }
    void setTimeouts(const Timeouts &t) { m_timeouts = t; }
    // Ends every running call as cancelled.
    void cancelAll();
    // Ends the running calls made with this context the same way.
    void cancel(QObject *context);
    // Calls made and not yet ended.
    int running() const { return m_running; }

signals:
    void cancelRequested(QObject *context); // null: every call
    // A call has ended: its answer was handed over, or dropped because its context was gone.
    void ended();

private:
    HttpUtils();
    void send(const QNetworkRequest &request, const QByteArray &method, const QByteArray &body,
              QObject *context, Callback done);

    QNetworkAccessManager *_client;
    void end() { --m_running; emit ended(); }

    QString m_baseUrl;
    int m_running = 0;
    Timeouts m_timeouts;
};
