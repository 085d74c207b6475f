#pragma once
#include <QObject>
#include <QTimer>

// The transient overlay: a busy indicator with a text, or an information, success or error
// notice that hides itself after two seconds. Showing anything replaces what is shown. It never
// blocks input; the QML host only draws this state.
class Overlay : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Kind kind READ kind NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
public:
    enum Kind { None, Busy, Info, Success, Error };
    Q_ENUM(Kind)
    static constexpr int kNoticeMs = 2000;

    static Overlay &instance();

    Kind kind() const { return m_kind; }
    QString text() const { return m_text; }

    Q_INVOKABLE void showBusy(const QString &text) { show(Busy, text); }
    Q_INVOKABLE void showInfo(const QString &text) { show(Info, text); }
    Q_INVOKABLE void showSuccess(const QString &text) { show(Success, text); }
    Q_INVOKABLE void showError(const QString &text) { show(Error, text); }
    Q_INVOKABLE void dismiss();

    // The end of a service call: hides a busy indicator. A notice is a result the user has to be
    // able to read, so it keeps its two seconds even when some other call ends meanwhile.
    void dismissBusy();

signals:
    void changed();

private:
    Overlay();
    void show(Kind kind, const QString &text);

    Kind m_kind = None;
    QString m_text;
    QTimer m_noticeTimer;
};
