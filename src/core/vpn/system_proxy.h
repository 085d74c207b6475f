#pragma once
#include <QObject>
#include <QString>
#include <QVariantMap>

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
    // Switches the system's proxies off (all kinds, not only what enableSocks set) and puts
    // back the user's own values that enableSocks blanked.
    virtual void clean() = 0;

    // The user's own proxy values that enableSocks blanked so that every request goes through
    // the SOCKS proxy (an http host would otherwise capture web traffic); clean() restores
    // them. Keys and values are the implementation's own.
    QVariantMap blanked() const { return m_blanked; }
    // What an earlier run blanked and never restored (it crashed): the next clean() restores it.
    void setBlanked(const QVariantMap &values) { m_blanked = values; }

signals:
    void enableFinished(bool ok, const QString &reason);
    // Sent before enableSocks blanks anything, with everything blanked() will hold, so that
    // the caller can keep it where a crash cannot lose it.
    void blanking(const QVariantMap &values);
    void cleanFinished();

protected:
    using QObject::QObject;
    // Logs the outcome of enableSocks and tells it.
    void reportEnabled(bool ok, const QString &reason);

    QVariantMap m_blanked;
};
