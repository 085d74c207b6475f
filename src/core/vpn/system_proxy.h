#pragma once
#include <QObject>
#include <QString>

// The system's proxy settings. One implementation per OS, chosen by create().
// Both operations run without blocking and answer with a signal; each logs its own lines.
class SystemProxy : public QObject
{
    Q_OBJECT
public:
    // The implementation for the OS this was built for.
    static SystemProxy *create(QObject *parent = nullptr);

    // Points the system's SOCKS proxy at host:port and switches it on; logs
    // "Sock代理已成功开启" or "开启Sock代理失败：" with the reason.
    virtual void enableSocks(const QString &host, quint16 port) = 0;
    // Switches the system's proxies off (all kinds, not only what enableSocks set).
    virtual void clean() = 0;

signals:
    void enableFinished(bool ok, const QString &reason);
    void cleanFinished();

protected:
    using QObject::QObject;
    // Logs the outcome of enableSocks and tells it.
    void reportEnabled(bool ok, const QString &reason);
};
