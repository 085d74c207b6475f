#pragma once
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>

// The system's proxy settings. One implementation per OS, chosen by create().
// Both operations run without blocking and answer with a signal; each logs its own lines.
class SystemProxy : public QObject
{
    Q_OBJECT
public:
    // The implementation for the OS this was built for.
    static SystemProxy *create(QObject *parent = nullptr);

    // Points the system's SOCKS proxy at host:port and switches it on; logs
    // "Sock代理已成功开启" or "开启Sock代理失败：" with the reason. Before its first change it
    // sends saving(), always; a failure before that changed nothing.
    virtual void enableSocks(const QString &host, quint16 port) = 0;
    // A connect is on its way and the settings hold the user's own values: whatever
    // enableSocks() reads first may be read now, while the core starts. Nothing by default.
    virtual void prepare() {}
    // Puts the user's own setting back as saved() holds it and reads it back; saved() is
    // cleared only when every value is verified back.
    virtual void clean() = 0;

    // The user's own proxy setting as it was before enableSocks changed it, held until clean()
    // has put it back. Keys and values are the implementation's own; they are kept on disk.
    QVariantMap saved() const { return m_saved; }
    // What an earlier run saved and never put back (it crashed). changed: that run may have
    // changed the settings, even where its record holds no value.
    virtual void setSaved(const QVariantMap &values, bool changed);
    // clean(), blocking and without signals, for a run that ends without its event loop. True
    // when the setting is verified back; where that cannot be done, the next start does it.
    virtual bool cleanNow() { return false; }
    // Where saving()'s receivers keep the values in the background: called right after saving()
    // with what makes the change go on once they are kept. Without one it goes on at once.
    void setKeep(std::function<void(std::function<void()> goOn)> keep) { m_keep = std::move(keep); }

signals:
    void enableFinished(bool ok, const QString &reason);
    // Sent before enableSocks changes anything, with everything saved() holds, so that the
    // caller can keep it where a crash cannot lose it.
    void saving(const QVariantMap &values);
    void cleanFinished(bool ok, const QString &reason);

protected:
    using QObject::QObject;
    // Log the outcome and tell it.
    void reportEnabled(bool ok, const QString &reason);
    void reportCleaned(bool ok, const QString &reason);
    // saving(), then change once what it announced is kept (see setKeep()).
    void announceSaving(std::function<void()> change);

    QVariantMap m_saved;

private:
    std::function<void(std::function<void()>)> m_keep;
};
