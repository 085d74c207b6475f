#pragma once
#include "shared/screen_state.h"

#include <functional>
#include <optional>

// State of the login screen: one card with the login face (also for sign-up), the confirm-code
// face and the recovery face. The QML draws it and forwards presses; all rules live here.
class LoginPageState : public ScreenState
{
    Q_OBJECT
    Q_PROPERTY(Face face READ face NOTIFY changed)
    Q_PROPERTY(bool signupMode READ signupMode NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // Which button shows the busy indicator: "submit", "confirm", "resend" or "recover".
    Q_PROPERTY(QString busyAction READ busyAction NOTIFY changed)
    Q_PROPERTY(QString name MEMBER m_name NOTIFY changed)
    Q_PROPERTY(QString password MEMBER m_password NOTIFY changed)
    Q_PROPERTY(QString confirmPassword MEMBER m_confirmPassword NOTIFY changed)
    Q_PROPERTY(QString code MEMBER m_code NOTIFY changed)
    Q_PROPERTY(QString recoverName MEMBER m_recoverName NOTIFY changed)
    Q_PROPERTY(QString nameError READ nameError NOTIFY changed)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY changed)
    Q_PROPERTY(QString confirmError READ confirmError NOTIFY changed)
    Q_PROPERTY(QString codeError READ codeError NOTIFY changed)
    Q_PROPERTY(QString recoverError READ recoverError NOTIFY changed)
public:
    enum Face { LoginFace, ConfirmFace, RecoverFace };
    Q_ENUM(Face)
    // nullopt on success, otherwise the text to show.
    using Answer = std::function<void(std::optional<QString> error)>;

    explicit LoginPageState(QObject *parent = nullptr);

    Face face() const { return m_face; }
    bool signupMode() const { return m_signupMode; }
    bool busy() const { return !m_busyAction.isEmpty(); }
    QString busyAction() const { return m_busyAction; }
    QString nameError() const { return m_nameError; }
    QString passwordError() const { return m_passwordError; }
    QString confirmError() const { return m_confirmError; }
    QString codeError() const { return m_codeError; }
    QString recoverError() const { return m_recoverError; }

    // The card's buttons.
    Q_INVOKABLE void submit();        // "登录" / "注册"
    Q_INVOKABLE void switchMode();    // the mode switch button
    Q_INVOKABLE void forgotPassword();
    Q_INVOKABLE void confirmCode();   // "验证"
    Q_INVOKABLE void resendCode();    // "未收到验证码"
    Q_INVOKABLE void recover();       // "重置密码"
    Q_INVOKABLE void backToLogin();   // "返回"
    // After the card's exit animation: the home screen takes the place of every screen.
    Q_INVOKABLE void enterHome();

    // The service operations the card calls.
    void _authUser(const QString &name, const QString &password, Answer done);
    void _signupUser(const QString &name, const QString &password, Answer done);
    void _onResendCode(const QString &name, const QString &password, Answer done);
    void _signupConfirm(const QString &code, const QString &name, const QString &password, Answer done);
    void _recoverPassword(const QString &name, Answer done);

signals:
    // Shown on the window's notice bar too: "Success" or "Error" with the message.
    void notification(bool success, const QString &title, const QString &message);
    // Logged in or signed up: the card plays its exit animation, then calls enterHome().
    void authenticated();

private:
    void run(const QString &action, std::function<void(Answer)> operation,
             std::function<void()> onSuccess);
    void leave(); // logged in or signed up: the screen goes
    void notifyError(const QString &message);
    void notifySuccess(const QString &message);

    Face m_face = LoginFace;
    bool m_signupMode = false;
    bool m_leaving = false;
    QString m_busyAction;
    QString m_name, m_password, m_confirmPassword, m_code, m_recoverName;
    QString m_pendingName, m_pendingPassword; // the sign-up waiting for its code
    QString m_nameError, m_passwordError, m_confirmError, m_codeError, m_recoverError;
};
