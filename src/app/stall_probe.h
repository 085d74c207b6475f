#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// Measures how long the event loop it runs on was kept from its work: a short timer notes how
// late it fires, and the worst lateness is kept. Off unless started.
class StallProbe : public QObject
{
    Q_OBJECT
public:
    static constexpr int kTickMs = 5;
    static constexpr int kFrameMs = 16;

    explicit StallProbe(QObject *parent = nullptr);
    void start();
    qint64 longestStallMs() const { return m_longest; }

private:
    void tick();

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};
