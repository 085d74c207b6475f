#pragma once
#include <QObject>
#include <functional>

class QCoreApplication;

// One orderly ending for the run, however it is asked for: the window's close, a termination
// signal, or the event loop being told to end by the toolkit or the session manager (quit() or
// exit() called by anyone). The ending runs once and the loop ends after it, never before.
class RunEnding : public QObject
{
    Q_OBJECT
public:
    // ending does its work and calls finished once (within boundMs, or the run ends anyway).
    using Ending = std::function<void(std::function<void()> finished)>;
    RunEnding(QCoreApplication *app, Ending ending, int boundMs);

    // Starts the ending; later calls do nothing.
    void begin();
    bool hasFinished() const { return m_finished; }
    // app.exec(), and the ending in a loop of its own where the first loop ended without it.
    int exec();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void finish();

    QCoreApplication *m_app;
    Ending m_ending;
    int m_boundMs;
    bool m_begun = false;
    bool m_finished = false;
};
