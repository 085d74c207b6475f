#pragma once
#include <QObject>
#include <QString>

// Route names of the app root. The home route is the start screen.
inline constexpr char kHomeRoute[] = "/";
inline constexpr char kLoginRoute[] = "/login";
inline constexpr char kServerListRoute[] = "/serverList";
inline constexpr char kAdminRoute[] = "/admin";

// Navigation requests from the logic; the app root's stack carries them out. Kept here so the
// logic that navigates (session expiry, logout) is testable without a window.
class Navigator : public QObject
{
    Q_OBJECT
public:
    enum Op { Push, Replace, ReplaceAll, Pop };
    Q_ENUM(Op)
    static Navigator &instance();

    Q_INVOKABLE void push(const QString &route) { emit requested(Push, route); }
    // Replace the top screen with the route (pop, then push).
    Q_INVOKABLE void replace(const QString &route) { emit requested(Replace, route); }
    // Replace the whole stack with the route.
    Q_INVOKABLE void replaceAll(const QString &route) { emit requested(ReplaceAll, route); }
    Q_INVOKABLE void pop() { emit requested(Pop, QString()); }

signals:
    void requested(Navigator::Op op, const QString &route);

private:
    Navigator();
};
