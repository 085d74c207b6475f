#pragma once
#include <QObject>
#include <QString>
#include <QVariantMap>

class SystemProxy;

// The system proxy of the connection, one operation at a time: an operation asked for while
// another runs follows it (the latest asked for wins), and a result that a later request made
// moot is not reported. It knows whether the system's settings may hold our values, and the
// user's own setting lives in the proxy until it is verified back.
class ProxySession : public QObject
{
    Q_OBJECT
public:
    // Owns proxy.
    explicit ProxySession(SystemProxy *proxy, QObject *parent = nullptr);

    SystemProxy *proxy() const { return m_proxy; }
    // An enable is to come: the proxy may read what it saves already (only while clean).
    void prepare();
    // Ends in ready() or failed().
    void enable(const QString &host, quint16 port);
    // Ends in cleaned(). Nothing changed: cleaned(true) without touching anything.
    void clean();
    // An earlier run's record: whether it may have changed the settings, and what it saved.
    void adopt(bool changed, const QVariantMap &saved);

    bool changed() const { return m_changed; }
    QVariantMap saved() const;
    // Nothing of ours in the system's settings and nothing under way.
    bool isClean() const { return !m_changed && m_running == Op::None && m_next == Op::None; }

signals:
    // Before the first change: keep changed() and saved() where a crash cannot lose them. The
    // change goes on once every ConnectionRecord saved by then has landed.
    void changing();
    void ready();
    void failed(const QString &reason);
    void cleaned(bool ok, const QString &reason);

private:
    enum class Op { None, Enable, Clean };
    void request(Op op);
    void start(Op op);
    void finished(Op op, bool ok, const QString &reason);

    SystemProxy *m_proxy;
    Op m_running = Op::None;
    Op m_next = Op::None;
    bool m_changed = false;
    QString m_host;
    quint16 m_port = 0;
};
