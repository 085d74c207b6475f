#pragma once
#include "service/account_api.h"

#include <QObject>
#include <QString>

// State of the remaining-time panel on the home screen: the account's remaining membership time
// as the service words it. Lives as long as the home screen; answers arriving later are dropped.
class UserTimeState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString remainingText READ remainingText NOTIFY remainingTextChanged)
    // What the card shows: the remaining time followed by "  后到期".
    Q_PROPERTY(QString dueText READ dueText NOTIFY remainingTextChanged)
public:
    static constexpr char kErrorImage[] = "assets/imgs/dialog/error.png";

    explicit UserTimeState(QObject *parent = nullptr);

    QString remainingText() const { return m_remainingText; }
    QString dueText() const;

    // Starts the first fetch without waiting.
    Q_INVOKABLE void initState();
    // No busy indicator and no message on failure: only a success and 440 change anything.
    Q_INVOKABLE void getTime();

signals:
    void remainingTextChanged();

private:
    void onAnswer(const ServiceReply<AccountApi::RemainingTime> &reply);
    void showExpired();

    QString m_remainingText;
    int m_expiredDialog = 0;
};
