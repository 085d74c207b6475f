#pragma once
#include <QDBusConnection>
#include <QObject>
#include <QTimer>

// Moments after which a running core may no longer answer: the machine resumed from suspend
// (logind's PrepareForSleep(false) on the system bus) or the network changed. Neither is
// needed: without a system bus or a network watch it stays silent.
class WakeWatch : public QObject
{
    Q_OBJECT
public:
    // How long a burst of network changes (addresses, then routes) is let settle before the check.
    static constexpr int kSettleMs = 1000;
    explicit WakeWatch(QObject *parent = nullptr);
    // logind heard on the given connection (tests: a bus of their own).
    explicit WakeWatch(QDBusConnection systemBus, QObject *parent = nullptr);
    ~WakeWatch() override;

signals:
    void checkDue();

private slots:
    void onPrepareForSleep(bool sleeping);

private:
    void watchNetwork();
    QTimer m_settle;
    int m_netlink = -1; // the kernel's route socket (Linux)
};
