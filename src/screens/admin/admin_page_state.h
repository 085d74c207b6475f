#pragma once
#include "service/admin_api.h"

#include <QObject>
#include <QString>
#include <optional>

// State of the administrator console: look up an account by its login e-mail address and add a
// month, a quarter or a year of membership to it. Whether the session may do either is the
// service's decision; the console sends the calls like any other. Nothing is stored: the state
// lives and dies with the page, and answers arriving after that are dropped.
class AdminPageState : public QObject
{
    Q_OBJECT
    // "email" of the last looked-up user, the target of top-ups; empty when no user is loaded.
    Q_PROPERTY(QString account READ account NOTIFY changed)
    Q_PROPERTY(QString registrationTime READ registrationTime NOTIFY changed)
    Q_PROPERTY(QString dueTime READ dueTime NOTIFY changed)
    // The search field's text exactly as typed.
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    // A top-up is on its way: the top-up buttons wait for its answer.
    Q_PROPERTY(bool topUpRunning READ topUpRunning NOTIFY topUpRunningChanged)
public:
    enum Period { Month = 1, Quarter = 2, Year = 3 };
    Q_ENUM(Period)

    explicit AdminPageState(QObject *parent = nullptr);

    QString account() const { return m_account; }
    QString registrationTime() const { return m_registrationTime; }
    QString dueTime() const { return m_dueTime; }
    QString search() const { return m_search; }
    void setSearch(const QString &text);
    bool topUpRunning() const { return m_topUpRunning; }

    // "查询用户信息": looks up the address in the search field.
    Q_INVOKABLE void lookUp();
    // Looks the given account up again and shows it; used after a top-up.
    Q_INVOKABLE void refData(const QString &account);
    // "月份充值" / "季度充值" / "年度充值": adds membership to the loaded account.
    Q_INVOKABLE void topUp(Period period);

    // A service time as shown: "T" becomes a space and the text is cut to date and time
    // ("2023-05-01T08:30:00.000+0800" -> "2023-05-01 08:30:00"). A shorter text, or a value that
    // is not a text, shows as it is; a missing or null value shows nothing.
    static QString shortenTime(const QJsonValue &value);

    // The look-up's reply, whatever the service sent.
    void onFound(const ServiceReply<AdminApi::Account> &reply);

signals:
    void changed();
    void searchChanged();
    void topUpRunningChanged();

private:
    void setUser(const QString &account, const QString &registrationTime, const QString &dueTime);
    void setTopUpRunning(bool running);

    QString m_account;
    QString m_registrationTime;
    QString m_dueTime;
    QString m_search;
    bool m_topUpRunning = false;
    quint64 m_lookUps = 0; // numbers the look-ups so only the newest one's answer is shown
};
