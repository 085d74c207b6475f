#pragma once
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <functional>

// At most one notification per kind within a window of time; kinds are independent.
class PerKindLimit
{
public:
    explicit PerKindLimit(qint64 windowMs) : m_windowMs(windowMs) {}
    // Whether one of this kind may go out at nowMs (a monotonic clock); counts it when so.
    bool take(int kind, qint64 nowMs);

private:
    qint64 m_windowMs;
    QHash<int, qint64> m_last;
};

// Desktop notifications (org.freedesktop.Notifications) for what happens while the user looks
// elsewhere. Only while the window is not the active window: otherwise the window already says
// it. Without a notification service nothing is sent and nothing fails.
class NotificationCenter : public QObject
{
    Q_OBJECT
public:
    enum class Kind { Ended, Restored, GaveUp, AutoConnectFailed, Degraded, Blocked, NamesOutside };
    Q_ENUM(Kind)
    static constexpr qint64 kPerKindWithinMs = 60 * 1000;
    static constexpr char kAppName[] = "Vorlune加速器";

    struct Options
    {
        std::function<bool()> windowActive;
        QString iconPath; // the client's icon: a file, or a name of the icon theme
        QString desktopEntry;
        std::function<qint64()> nowMs; // a monotonic clock; the process's when empty
    };
    explicit NotificationCenter(Options options, QDBusConnection bus = QDBusConnection::sessionBus(),
                                QObject *parent = nullptr);

    // The connection ended by itself, or a connect failed: the same text the window shows.
    void connectionEnded(const QString &summary, const QString &notice);
    // A core that had died runs again.
    void restored();
    // Restarting the core gave up.
    void gaveUp(const QString &notice);
    // The connect at start gave up.
    void autoConnectFailed(const QString &notice);
    // The connection runs without the transparent mode.
    void degraded(const QString &notice);
    // A failed connection left the network closed ("断线保护").
    void blocked();
    // Names are resolved around the transparent mode (systemd-resolved).
    void namesOutside();
    static QString namesOutsideText();

    // Whether a notification of the kind would be sent now, and counts it when so.
    bool admit(Kind kind);
    // A body as servers with body markup read it: the service's and our own texts are plain, so
    // "&", "<" and ">" are written as entities (a "<a href>" must not become a link).
    static QString bodyText(const QString &plain);

private:
    void notify(Kind kind, const QString &summary, const QString &body);

    Options m_options;
    QDBusConnection m_bus;
    PerKindLimit m_limit{kPerKindWithinMs};
    QElapsedTimer m_clock;
    bool m_saidUnavailable = false;
};
