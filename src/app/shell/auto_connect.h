#pragma once
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class Connection;
struct ServiceRefusal;

// Connects the remembered line once at start, as soon as the service answers: while it cannot be
// reached (the network is not up yet at login) it tries again after growing pauses; an expired
// session ends it quietly (the login screen shows); anything else, or too many tries, gives up.
class AutoConnect : public QObject
{
    Q_OBJECT
public:
    // The pauses before each further try.
    static const QList<int> kPausesMs;

    struct Step
    {
        enum What { Retry, Stop, GiveUp } what;
        int pauseMs = 0;
        bool operator==(const Step &) const = default;
    };
    // What follows the service's refusal of try number tries (from 1).
    static Step afterRefusal(const ServiceRefusal &refusal, int tries);

    // connectNow connects the remembered line as the power button would.
    AutoConnect(Connection &connection, std::function<void()> connectNow, QObject *parent = nullptr);

    // Once the connection is off (after what an earlier run left is undone).
    void start();
    // Tries or waits to try again.
    bool active() const { return m_stage != Stage::Idle; }
    // The service refused a connect: true when it was this one's try (it then tries again,
    // stops or gives up).
    bool takeRefusal(const ServiceRefusal &refusal);

signals:
    void gaveUp(const QString &notice);

private:
    void attempt();
    void onChanged();
    void finish();

    Connection &m_connection;
    std::function<void()> m_connectNow;
    // Idle ─start─▶ WaitingForOff ─the connection is off─▶ Trying ─unreachable─▶ Pausing ─▶ Trying …
    // Trying ─the connect goes on, stops or gives up─▶ Idle
    enum class Stage { Idle, WaitingForOff, Trying, Pausing };
    Stage m_stage = Stage::Idle;
    QTimer m_pause;
    int m_tries = 0;
};
