#pragma once
#include <QObject>

// Moments after which a running core may no longer answer: the machine resumed from suspend
// (logind's PrepareForSleep(false) on the system bus) or the network changed. Neither is
// needed: without a system bus or a network backend it stays silent.
class WakeWatch : public QObject
{
    Q_OBJECT
public:
    explicit WakeWatch(QObject *parent = nullptr);

signals:
    void checkDue();

private slots:
    void onPrepareForSleep(bool sleeping);
};
