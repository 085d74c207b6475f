/*
 * Drives the login card. A button that calls the service checks the face and any fields it depends
 * on, then hands the call to run(), which keeps the card busy until an Answer brings an error text
 * or nullopt. completion() turns a service reply into that Answer and lets a token be stored
 * first. Sign-up takes two calls: submit() asks for a code and sets name and password aside, and
 * confirmCode() sends them with the code. Once logged in, the card stays busy, emits
 * authenticated() and leaves the change of screen to enterHome().
 */
#include "login_page_state.h"
#include "shared/QivCommon.h"
#include "service/account_api.h"
#include "shared/navigator.h"
#include "shared/overlay.h"
#include "shared/refusal_text.h"
#include "vorlune_config.h"

namespace {
const QString kNameMessage = QStringLiteral("请输入正确的用户名！");
const QString kPasswordMessage = QStringLiteral("请输入正确的密码！");

// Lengths count UTF-16 code units, as QString does.
bool validName(const QString &name) { return name.size() >= 3; }
bool validPassword(const QString &password) { return password.size() >= 6; }
}

LoginPageState::LoginPageState(QObject *parent)
    : ScreenState(parent)
{
}

// --- service operations -------------------------------------------------------------------------

namespace {
// Success is a reply with its payload only; any other answer fails with the refusal's text.
template <typename T>
ServiceCall::Done<T> completion(LoginPageState::Answer done, std::function<void(const T &)> onOk = {})
{
    return [done, onOk](const ServiceReply<T> &reply) {
        if (!reply.ok()) {
            const ServiceRefusal &refusal = reply.refusal();
            // A success without a usable token: the token goes into every request's header.
            done(refusal.kind == ServiceRefusal::Kind::Malformed
                     ? QStringLiteral("登录失败：服务器返回的登录凭证无效")
                     : refusalText(refusal));
            return;
        }
        // The order matters: done() can lead to leave() and so to the home screen, so the token
        // has to be handed to the storage before it.
        if (onOk)
            onOk(reply.value());
        done(std::nullopt);
    };
}
}

void LoginPageState::_authUser(const QString &name, const QString &password, Answer done)
{
    AccountApi::logIn(name, password, this, completion<QString>(done, [name](const QString &token) {
                          // Both values are written only after the service accepted the login; a
                          // refused attempt leaves what was stored before.
                          QivCommon::setStorage(QString::fromLatin1(kUserTokenKey), token);
                          QivCommon::setStorage(QString::fromLatin1(kUsernameKey), name);
                      }));
}

// The password is not part of the code request, hence the unnamed parameter. It reaches the
// service later, in _signupConfirm().
void LoginPageState::_signupUser(const QString &name, const QString &, Answer done)
{
    AccountApi::requestSignupCode(name, this, completion<Acknowledged>(done));
}

void LoginPageState::_onResendCode(const QString &name, const QString &password, Answer done)
{
    // Resending is simply a new code request for the same name.
    _signupUser(name, password, std::move(done));
}

void LoginPageState::_signupConfirm(const QString &code, const QString &name, const QString &password,
                                    Answer done)
{
    AccountApi::signUp(name, password, code, this, completion<QString>(done, [](const QString &token) {
                           QivCommon::setStorage(QString::fromLatin1(kUserTokenKey), token);
                       }));
}

void LoginPageState::_recoverPassword(const QString &name, Answer done)
{
    AccountApi::resetPassword(name, this, completion<Acknowledged>(done));
}

// --- the card -------------------------------------------------------------------------------------

void LoginPageState::run(const QString &action, std::function<void(Answer)> operation,
                         std::function<void()> onSuccess)
{
    if (busy())
        return; // a face never runs two operations at once
    // Busy is set before the operation starts. Set afterwards, it would overwrite the clearing
    // done by an answer that came at once, and the card would stay locked.
    m_busyAction = action;
    emit changed();
    operation([this, onSuccess](std::optional<QString> error) {
        if (error) {
            // Cleared before the message goes out, so a listener to notification() already finds
            // the card usable again.
            m_busyAction.clear();
            notifyError(*error);
        } else {
            // onSuccess runs before the test below because leave(), called from it, sets
            // m_leaving. A face it changes is announced together with the end of busy by the
            // changed() that closes this callback.
            if (onSuccess)
                onSuccess();
            // Logged in: the card stays busy while it animates away, so no second request.
            if (!m_leaving)
                m_busyAction.clear();
        }
        emit changed();
    });
}

void LoginPageState::leave()
{
    // Nothing sets this back to false, so after a login busy() stays true and every button guarded
    // by it does nothing for the rest of this object's life.
    m_leaving = true;
    emit authenticated();
}

void LoginPageState::notifyError(const QString &message)
{
    NoticeBar::instance().show(false, QStringLiteral("Error"), message);
    emit notification(false, QStringLiteral("Error"), message);
}

void LoginPageState::notifySuccess(const QString &message)
{
    NoticeBar::instance().show(true, QStringLiteral("Success"), message);
    emit notification(true, QStringLiteral("Success"), message);
}

void LoginPageState::submit()
{
    if (m_face != LoginFace || busy())
        return;
    // All the checks run before the return, so every wrong field shows its message at once and
    // corrected ones lose theirs. Name "ab" and password "12345" both fail, their lengths 2 and 5
    // being under 3 and 6.
    m_nameError = validName(m_name) ? QString() : kNameMessage;
    m_passwordError = validPassword(m_password) ? QString() : kPasswordMessage;
    // Outside sign-up mode the repeated password is ignored, so text left in that field cannot
    // block a login.
    m_confirmError = (!m_signupMode || m_confirmPassword == m_password)
                         ? QString() : QStringLiteral("Password do not match!");
    emit changed();
    if (!m_nameError.isEmpty() || !m_passwordError.isEmpty() || !m_confirmError.isEmpty())
        return;
    // Copies, because the fields are writable from QML while the request runs. The name kept for
    // the confirmation must be the one the code was requested for.
    const QString name = m_name, password = m_password;
    if (!m_signupMode) {
        run(QStringLiteral("submit"),
            [this, name, password](Answer done) { _authUser(name, password, done); },
            [this] { leave(); });
        return;
    }
    run(QStringLiteral("submit"),
        [this, name, password](Answer done) { _signupUser(name, password, done); },
        [this, name, password] {
            // Runs only once the code request succeeded; after a failure the card stays on the
            // sign-up form with its fields intact. No changed() is needed here, as run() emits it
            // next.
            m_pendingName = name;
            m_pendingPassword = password;
            m_signupMode = false;
            m_code.clear();
            m_codeError.clear();
            m_face = ConfirmFace;
        });
}

void LoginPageState::switchMode()
{
    if (m_face != LoginFace || busy())
        return;
    m_signupMode = !m_signupMode;
    // Only this message belongs to sign-up alone; the name and password messages apply to both
    // modes and stay.
    m_confirmError.clear();
    emit changed();
}

void LoginPageState::forgotPassword()
{
    if (m_face != LoginFace || busy())
        return;
    // Recovery starts with the name already typed on the login face; later edits there do not
    // touch m_name.
    m_recoverName = m_name;
    m_recoverError.clear();
    m_face = RecoverFace;
    emit changed();
}

void LoginPageState::confirmCode()
{
    if (m_face != ConfirmFace || busy())
        return;
    // Only an empty code is stopped here; whether a code is right is for the service to decide.
    m_codeError = m_code.isEmpty() ? QStringLiteral("Confirmation code is empty") : QString();
    emit changed();
    if (!m_codeError.isEmpty())
        return;
    const QString code = m_code, name = m_pendingName, password = m_pendingPassword;
    run(QStringLiteral("confirm"),
        [this, code, name, password](Answer done) { _signupConfirm(code, name, password, done); },
        [this] {
            notifySuccess(QStringLiteral("Account confirmed."));
            leave();
        });
}

void LoginPageState::resendCode()
{
    if (m_face != ConfirmFace || busy())
        return;
    // Taken from the pending sign-up, not the form fields, so the new code fits the name that
    // confirmCode() will send.
    const QString name = m_pendingName, password = m_pendingPassword;
    run(QStringLiteral("resend"),
        [this, name, password](Answer done) { _onResendCode(name, password, done); },
        [this] { notifySuccess(QStringLiteral("新的邮件已经发送，请注意查看！")); });
}

void LoginPageState::recover()
{
    if (m_face != RecoverFace || busy())
        return;
    m_recoverError = validName(m_recoverName) ? QString() : kNameMessage;
    emit changed();
    if (!m_recoverError.isEmpty())
        return;
    const QString name = m_recoverName;
    run(QStringLiteral("recover"), [this, name](Answer done) { _recoverPassword(name, done); },
        [this] {
            notifySuccess(QStringLiteral("密码重置成功\n重置后密码：") + QString::fromLatin1(kResetPassword));
            m_face = LoginFace;
        });
}

void LoginPageState::backToLogin()
{
    // Refusing while busy means an answer finds the card on the face that started its request.
    if (m_face == LoginFace || busy())
        return;
    m_face = LoginFace;
    // Recovery can be opened from sign-up mode, so the mode is reset for the card to return as a
    // plain login.
    m_signupMode = false;
    emit changed();
}

void LoginPageState::enterHome()
{
    // Every screen goes: a home screen left underneath would answer the close button twice.
    Navigator::instance().replaceAll(QString::fromLatin1(kHomeRoute));
}
