#pragma once

#include "accounts.h"
#include "catalog.h"
#include "demo_options.h"

#include <QHash>
#include <QHttpServer>
#include <QJsonValue>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <optional>

class QIODevice;
class QTcpSocket;

// Stand-in for the commercial service: the API under /ssr and a few HTML pages (download,
// payment), all on 127.0.0.1, with in-memory state.
class DemoService : public QObject
{
    Q_OBJECT
public:
    explicit DemoService(const DemoOptions &options, QObject *parent = nullptr);
    ~DemoService() override;

    // The service's console. Without one, lines go to standard output.
    void setLogDevice(QIODevice *device);

    // Who holds the client end of a connection: the kernel's socket tables unless replaced
    // (tests stand in for another OS user); nullptr puts them back.
    using PeerUidLookup = std::function<std::optional<uint>(const QTcpSocket &)>;
    void setPeerUidLookup(PeerUidLookup lookup) { m_peerUid = std::move(lookup); }

    // Binds 127.0.0.1 only; port 0 in the options picks a free port.
    bool listen(QString *error = nullptr);
    quint16 port() const { return m_port; }
    QUrl apiBaseUrl() const;

    struct Envelope
    {
        int statusCode = 200;
        QString statusText;
        QJsonValue data = QJsonValue::Null;
    };

    struct ApiCall;
    struct Page;

    static constexpr qsizetype kMaxBodyBytes = 64 * 1024;
    static constexpr int kMaxOpenOrders = 20; // unpaid, per account
    static constexpr int kOrderTtlSecs = 24 * 60 * 60;

    // What expires goes: sessions, codes, login-failure counts, unpaid orders. Runs every
    // minute; tests call it.
    void purgeExpired();
    struct Counts
    {
        qsizetype sessions = 0, codes = 0, orders = 0;
    };
    Counts counts() const { return {m_accounts.sessionCount(), m_accounts.codeCount(), m_orders.size()}; }

private:
    struct Order
    {
        QString accountEmail;
        int plan = 0;
        bool paid = false;
        QDateTime created;
        quint64 serial = 0; // order of creation: many come within one millisecond
    };

    void handle(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    Envelope dispatchApi(const QHttpServerRequest &request, const QTcpSocket *socket,
                         const QStringList &segments);
    Page dispatchPage(const QHttpServerRequest &request, const QStringList &segments);
    void log(const QString &line);

    Envelope login(const ApiCall &call);
    Envelope sendSignUpCode(const ApiCall &call);
    Envelope registerAccount(const ApiCall &call);
    Envelope resetPassword(const ApiCall &call);
    Envelope version(const ApiCall &call);
    Envelope v2rayConfig(const ApiCall &call);
    Envelope lines(const ApiCall &call);
    Envelope dueDateTime(const ApiCall &call);
    Envelope goodList(const ApiCall &call);
    Envelope createOrder(const ApiCall &call);
    Envelope findByEmail(const ApiCall &call);
    Envelope topUp(const ApiCall &call);

    Page homePage() const;
    Page downloadPage() const;
    Page orderPage(const QString &orderId) const;
    Page confirmPayment(const QString &orderId);

    QString siteUrl(const QString &path) const;
    // Only our own loopback name and port: a page elsewhere that rebinds its DNS name to
    // 127.0.0.1 must not be able to read the API.
    bool ownHost(const QByteArray &host) const;

    std::optional<uint> peerUid(const ApiCall &call) const;

    DemoOptions m_options;
    PeerUidLookup m_peerUid;
    QHttpServer m_server;
    quint16 m_port = 0;
    QIODevice *m_log = nullptr;
    QIODevice *m_stdout = nullptr;
    Accounts m_accounts;
    Catalog m_catalog;
    QHash<QString, Order> m_orders;
    QTimer m_purge;
    quint64 m_orderSerial = 0;
};
