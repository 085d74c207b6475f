#include "login_page_state.h"
#include "shared/QivCommon.h"
#include "service/device_id.h"
#include "service/http/http_utils.h"
#include "shared/navigator.h"
#include "shared/overlay.h"
#include "shared/refusal_text.h"
#include "vorlune_config.h"

#include <algorithm>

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
// A token goes into every request's header: a non-empty text without control characters (a CR
// or LF in it would make a header of its own).
bool usableToken(const BaseResponse &r)
{
    if (!r.rawData.isString() || r.rawData.toString().isEmpty())
        return false;
    const QString token = r.rawData.toString();
    return std::none_of(token.begin(), token.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

enum class Token { NotNeeded, Needed };

// Success is status 200 only (with a usable token where one is due); any other answer fails
// with its status text.
HttpUtils::Callback completion(LoginPageState::Answer done, std::function<void(const BaseResponse &)> onOk,
                               Token token = Token::NotNeeded)
{
    return [done, onOk, token](const BaseResponse &r) {
        if (r.statusCode != 200) {
            done(refusalText(ServiceRefusal::fromEnvelope(r)));
            return;
        }
        if (token == Token::Needed && !usableToken(r)) {
            done(QStringLiteral("登录失败：服务器返回的登录凭证无效"));
            return;
        }
        if (onOk)
            onOk(r);
        done(std::nullopt);
    };
}
}

void LoginPageState::_authUser(const QString &name, const QString &password, Answer done)
{
    HttpUtils::instance().post(QStringLiteral("/ssr-user/login"),
                               {{QStringLiteral("email"), name}, {QStringLiteral("passWord"), password}},
                               this, completion(done, [name](const BaseResponse &r) {
                                   QivCommon::setStorage(QString::fromLatin1(kUserTokenKey), r.dataText());
                                   QivCommon::setStorage(QString::fromLatin1(kUsernameKey), name);
                               }, Token::Needed));
}

void LoginPageState::_signupUser(const QString &name, const QString &, Answer done)
{
    HttpUtils::instance().get(QStringLiteral("/ssr-user/registerEmail/") + HttpUtils::segment(name),
                              this, completion(done, {}));
}

void LoginPageState::_onResendCode(const QString &name, const QString &password, Answer done)
{
    _signupUser(name, password, std::move(done));
}

void LoginPageState::_signupConfirm(const QString &code, const QString &name, const QString &password,
                                    Answer done)
{
    HttpUtils::instance().post(QStringLiteral("/ssr-user/register"),
                               {{QStringLiteral("email"), name},
                                {QStringLiteral("passWord"), password},
                                {QStringLiteral("deviceId"), deviceIdentifier()},
                                {QStringLiteral("randomCode"), code}},
                               this, completion(done, [](const BaseResponse &r) {
                                   QivCommon::setStorage(QString::fromLatin1(kUserTokenKey), r.dataText());
                               }, Token::Needed));
}

void LoginPageState::_recoverPassword(const QString &name, Answer done)
{
    HttpUtils::instance().get(QStringLiteral("/ssr-user/resetPassword/") + HttpUtils::segment(name)
                                  + u'/' + HttpUtils::segment(deviceIdentifier()),
                              this, completion(done, {}));
}

// --- the card -------------------------------------------------------------------------------------

void LoginPageState::run(const QString &action, std::function<void(Answer)> operation,
                         std::function<void()> onSuccess)
{
    if (busy())
        return; // a face never runs two operations at once
    m_busyAction = action;
    emit changed();
    operation([this, onSuccess](std::optional<QString> error) {
        if (error) {
            m_busyAction.clear();
            notifyError(*error);
        } else {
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
    m_nameError = validName(m_name) ? QString() : kNameMessage;
    m_passwordError = validPassword(m_password) ? QString() : kPasswordMessage;
    m_confirmError = (!m_signupMode || m_confirmPassword == m_password)
                         ? QString() : QStringLiteral("Password do not match!");
    emit changed();
    if (!m_nameError.isEmpty() || !m_passwordError.isEmpty() || !m_confirmError.isEmpty())
        return;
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
    m_confirmError.clear();
    emit changed();
}

void LoginPageState::forgotPassword()
{
    if (m_face != LoginFace || busy())
        return;
    m_recoverName = m_name;
    m_recoverError.clear();
    m_face = RecoverFace;
    emit changed();
}

void LoginPageState::confirmCode()
{
    if (m_face != ConfirmFace || busy())
        return;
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
    if (m_face == LoginFace || busy())
        return;
    m_face = LoginFace;
    m_signupMode = false;
    emit changed();
}

void LoginPageState::enterHome()
{
    // Every screen goes: a home screen left underneath would answer the close button twice.
    Navigator::instance().replaceAll(QString::fromLatin1(kHomeRoute));
}
