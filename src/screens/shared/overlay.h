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

signals:
    void changed();

private:
    friend class BusyHold;
    Overlay();
    void show(Kind kind, const QString &text);

    Kind m_kind = None;
    QString m_text;
    QTimer m_noticeTimer;
    quint64 m_shown = 0; // counts what has been shown, so a holder knows its own
};

// The busy indicator shown on behalf of one owner, usually a member of it: whoever shows it
// hides it, and an owner that goes (a screen closed while its call runs) takes it along. A
// notice, or another owner's indicator, shown since is left alone: a notice is a result the
// user has to be able to read.
class BusyHold
{
public:
    BusyHold() = default;
    ~BusyHold() { release(); }
    BusyHold(const BusyHold &) = delete;
    BusyHold &operator=(const BusyHold &) = delete;

    void show(const QString &text);
    void release();
    bool shown() const;

private:
    quint64 m_id = 0; // 0: nothing shown
};

// The bar that slides in at the bottom of the window: "Success" or "Error" with a message, for
// four seconds or until clicked. It belongs to the window, not to a screen, so a notice shown as
// a screen ends (a sign-up confirmed on the login screen) stays readable on the next one.
class NoticeBar : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(bool success READ success NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
public:
    static constexpr int kShownMs = 4000;

    static NoticeBar &instance();

    bool shown() const { return m_shown; }
    bool success() const { return m_success; }
    QString title() const { return m_title; }
    QString message() const { return m_message; }

    void show(bool success, const QString &title, const QString &message);
    Q_INVOKABLE void hide();

signals:
    void changed();

private:
    NoticeBar();

    bool m_shown = false;
    bool m_success = true;
    QString m_title, m_message;
    QTimer m_timer;
};
