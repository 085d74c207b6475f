/*
 * Drives LoginPageState through login, sign-up, code confirmation and password recovery against a
 * scripted fake service, and checks the requests sent, the notifications emitted and the values
 * stored. init() gives each test row a new fake, empty storage and a new state; cleanup() destroys
 * the state and then asks the fake for problems. A test queues its replies with expect(), presses
 * buttons, then spins the event loop. A successful login or confirmation leaves the card busy, so
 * those tests also watch for authenticated().
 */
#include "fake_service.h"
#include "login/login_page_state.h"
#include "test_env.h"
#include "shared/QivCommon.h"
#include "service/device_id.h"
#include "service/http/http_utils.h"
#include "service/token_store.h"
#include "vorlune_config.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

using Reply = FakeService::Reply;

class TstLogin : public QObject
{
    Q_OBJECT
    std::unique_ptr<FakeService> fake;
    std::unique_ptr<LoginPageState> state;

    // Waits until the card is idle again.
    bool idle() { return QTest::qWaitFor([&] { return !state->busy(); }, 10000); }
    QJsonObject body(int i) const { return QJsonDocument::fromJson(fake->requests.value(i).body).object(); }
    // Sets the fields by property name. setProperty() accepts an undeclared name too and makes a
    // dynamic property of it, so the three names must match the class exactly. Leaving out confirm
    // empties that field.
    void fill(const QString &name, const QString &password, const QString &confirm = {})
    {
        state->setProperty("name", name);
        state->setProperty("password", password);
        state->setProperty("confirmPassword", confirm);
    }
    // Expects a state still in login mode, as init() leaves it, and takes it to the code face. One
    // request stays in the fake at index 0, so the calling test finds its own from index 1.
    void signUpUntilCode(const QString &name = u"new@vorlune.test"_qs)
    {
        fake->expect("GET", u"/ssr-user/registerEmail/"_qs + HttpUtils::segment(name), FakeService::envelope(200, u"验证码已发送"_qs));
        state->switchMode();
        fill(name, u"secret1"_qs, u"secret1"_qs);
        state->submit();
        QVERIFY(idle());
        QCOMPARE(state->face(), LoginPageState::ConfirmFace);
    }

private slots:
    void init()
    {
        // The pattern matches every text, so a single warning fails the test. Qt Test drops such
        // patterns when a test function ends, which is why this is set in init() and not once.
        QTest::failOnWarning(QRegularExpression(u".*"_qs));
        fake = FakeService::serveClient();
        // Both stores are emptied before the state is built. Otherwise a token or user name kept
        // by an earlier row would still be there when a failed login is checked to have stored
        // nothing.
        QivCommon::removeStorage();
        QSettings(u"Vorlune"_qs, u"VorluneVPN"_qs).clear();
        state = std::make_unique<LoginPageState>();
    }
    void cleanup()
    {
        state.reset();
        QVERIFY2(fake->problems().isEmpty(), qPrintable(fake->problems()));
    }

    // The rows sit on both sides of each limit: a name needs 3 UTF-16 units and a password 6, so
    // "ab" fails and "abc" passes, "secre" fails and "secret" passes. A lone emoji is a surrogate
    // pair and counts as 2.
    void validation_data()
    {
        QTest::addColumn<bool>("signup");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QStringList>("errors"); // name, password, confirm
        const QStringList ok{{}, {}, {}};
        QTest::newRow("name of 2") << false << "ab" << "secret" << "" << QStringList{u"请输入正确的用户名！"_qs, {}, {}};
        QTest::newRow("name of 3, password of 6") << false << "abc" << "secret" << "" << ok;
        QTest::newRow("password of 5") << false << "abc" << "secre" << "" << QStringList{{}, u"请输入正确的密码！"_qs, {}};
        QTest::newRow("both wrong") << false << "" << "" << "" << QStringList{u"请输入正确的用户名！"_qs, u"请输入正确的密码！"_qs, {}};
        QTest::newRow("one emoji and a letter: 3 UTF-16 units") << false << "😀a" << "secret" << "" << ok;
        QTest::newRow("one emoji: 2 UTF-16 units") << false << "😀" << "secret" << "" << QStringList{u"请输入正确的用户名！"_qs, {}, {}};
        QTest::newRow("confirm one character off") << true << "abc" << "secret" << "secreT" << QStringList{{}, {}, u"Password do not match!"_qs};
        QTest::newRow("confirm equal") << true << "abc" << "secret" << "secret" << ok;
        QTest::newRow("login mode ignores confirm") << false << "abc" << "secret" << "other" << ok;
    }
    void validation()
    {
        QFETCH(bool, signup);
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        QFETCH(QStringList, errors);
        const bool sends = errors == QStringList{{}, {}, {}};
        // The expected request is answered with 500, because a failure returns the card to idle. A
        // login answered with 200 and a token would stay busy, and idle() would run into its
        // timeout.
        if (sends && signup)
            fake->expect("GET", u"/ssr-user/registerEmail/"_qs + name, FakeService::envelope(500, u"x"_qs));
        else if (sends)
            fake->expect("POST", u"/ssr-user/login"_qs, FakeService::envelope(500, u"x"_qs));
        if (signup)
            state->switchMode();
        fill(name, password, confirm);
        state->submit();
        QCOMPARE((QStringList{state->nameError(), state->passwordError(), state->confirmError()}), errors);
        QVERIFY(idle());
        QCOMPARE(fake->requests.size(), sends ? 1 : 0);
    }

    // Also serves signUpConfirmAnswer(), so a row added here has to hold for the confirmation
    // request too. In a failing row, error is the text of the notification; an empty one still
    // expects a notification.
    void login_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::newRow("200") << FakeService::envelope(200, u"登录成功"_qs, u"tok-42"_qs) << true << QString();
        QTest::newRow("401") << FakeService::envelope(401, u"用户名或密码错误"_qs) << false << u"用户名或密码错误"_qs;
        QTest::newRow("500") << FakeService::envelope(500, u"服务器错误"_qs) << false << u"服务器错误"_qs;
        QTest::newRow("500 without text: still a failure") << FakeService::envelopeJson(R"({"statusCode":500})") << false << QString();
        // A 200 without a usable token is no login: nothing is stored.
        const QString noToken = u"登录失败：服务器返回的登录凭证无效"_qs;
        QTest::newRow("200, data null") << FakeService::envelopeJson(R"({"statusCode":200,"statusText":"","data":null})") << false << noToken;
        QTest::newRow("200, data array") << FakeService::envelopeJson(R"({"statusCode":200,"statusText":"","data":["t"]})") << false << noToken;
        QTest::newRow("200, data true") << FakeService::envelopeJson(R"({"statusCode":200,"statusText":"","data":true})") << false << noToken;
        QTest::newRow("200, data empty") << FakeService::envelope(200, {}, u""_qs) << false << noToken;
        // The stored token goes out as a request header, where a line break would end the header
        // line and begin another. Such a token is refused whole, not trimmed.
        QTest::newRow("200, token with CR LF") << FakeService::envelope(200, {}, u"tok\r\nX-Evil: 1"_qs) << false << noToken;
        QTest::newRow("200, token with a lone CR") << FakeService::envelope(200, {}, u"tok\rX-Evil: 1"_qs) << false << noToken;
        QTest::newRow("200, token with a TAB") << FakeService::envelope(200, {}, u"tok\tX"_qs) << false << noToken;
        // The _qs operator receives the literal's length, so the string holds the NUL and the X
        // after it instead of ending at tok.
        QTest::newRow("200, token with a NUL") << FakeService::envelope(200, {}, u"tok\0X"_qs) << false << noToken;
    }
    // Success and failure end differently: success keeps the card busy, stores token and name and
    // emits authenticated() without a notification; failure makes the card idle, stores nothing
    // and emits one notification.
    void login()
    {
        QFETCH(Reply, reply);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        QSignalSpy notes(state.get(), &LoginPageState::notification);
        QSignalSpy authenticated(state.get(), &LoginPageState::authenticated);
        fake->expect("POST", u"/ssr-user/login"_qs, reply);
        fill(u"demo@vorlune.test"_qs, u"demo123"_qs);
        state->submit();
        QVERIFY(state->busy());
        QCOMPARE(state->busyAction(), u"submit"_qs);
        state->submit(); // a busy face ignores presses: one request
        // Either outcome ends the wait; which one it was is compared below.
        QVERIFY(QTest::qWaitFor([&] { return !state->busy() || !authenticated.isEmpty(); }, 10000));
        if (ok) { // the card animates away: it stays busy, so presses meanwhile send nothing
            QVERIFY(state->busy());
            state->submit();
            state->switchMode();
            state->forgotPassword();
            QVERIFY(!state->signupMode());
            QCOMPARE(state->face(), LoginPageState::LoginFace);
        }
        QCOMPARE(fake->requests.size(), 1);
        QCOMPARE(body(0), (QJsonObject{{u"email"_qs, u"demo@vorlune.test"_qs}, {u"passWord"_qs, u"demo123"_qs}}));
        QCOMPARE(authenticated.size(), ok ? 1 : 0);
        QCOMPARE(storedToken(), ok ? u"tok-42"_qs : QString());
        QCOMPARE(QivCommon::getStorage(QString::fromLatin1(kUsernameKey)),
                 ok ? std::optional<QString>(u"demo@vorlune.test"_qs) : std::nullopt);
        if (ok) {
            QVERIFY(notes.isEmpty());
        } else {
            QCOMPARE(notes.size(), 1);
            QCOMPARE(notes[0], (QVariantList{false, u"Error"_qs, error}));
            QCOMPARE(state->face(), LoginPageState::LoginFace);
            QCOMPARE(state->property("name").toString(), u"demo@vorlune.test"_qs); // values stay
        }
    }

    // The reply never comes, so the client's own timeout has to end the wait. The values of 300
    // are far below the 10000 that idle() allows.
    void loginTimeout()
    {
        Reply hang;
        hang.hang = true;
        fake->expect("POST", u"/ssr-user/login"_qs, hang);
        HttpUtils::instance().setTimeouts({300, 300, 300});
        QSignalSpy notes(state.get(), &LoginPageState::notification);
        fill(u"abc"_qs, u"secret"_qs);
        state->submit();
        QVERIFY(idle());
        QCOMPARE(notes.value(0), (QVariantList{false, u"Error"_qs, u"连接服务器超时"_qs}));
    }

    void signUpAndConfirm()
    {
        const QString name = u"a/b?c#d e@x.cn"_qs; // must stay one path segment
        signUpUntilCode(name);
        // Slash, question mark, hash and space are percent-encoded and the @ is kept. target
        // includes the /ssr prefix, which the paths given to expect() leave out.
        QCOMPARE(fake->requests[0].target, QByteArray("/ssr/ssr-user/registerEmail/a%2Fb%3Fc%23d%20e@x.cn"));
        QVERIFY(!state->signupMode()); // the login face behind went back to login mode

        QSignalSpy notes(state.get(), &LoginPageState::notification);
        state->confirmCode();
        QCOMPARE(state->codeError(), u"Confirmation code is empty"_qs);
        QCOMPARE(fake->requests.size(), 1); // nothing sent

        fake->expect("GET", u"/ssr-user/registerEmail/a%2Fb%3Fc%23d%20e@x.cn"_qs, FakeService::envelope(200, {}));
        state->resendCode();
        QCOMPARE(state->busyAction(), u"resend"_qs);
        QVERIFY(idle());
        QCOMPARE(state->face(), LoginPageState::ConfirmFace);
        QCOMPARE(notes.takeFirst(), (QVariantList{true, u"Success"_qs, u"新的邮件已经发送，请注意查看！"_qs}));

        fake->expect("POST", u"/ssr-user/register"_qs, FakeService::envelope(500, u"验证码错误或已过期"_qs));
        state->setProperty("code", u"111111"_qs);
        state->confirmCode();
        QVERIFY(idle());
        QCOMPARE(notes.takeFirst(), (QVariantList{false, u"Error"_qs, u"验证码错误或已过期"_qs}));
        QCOMPARE(state->face(), LoginPageState::ConfirmFace);

        QSignalSpy authenticated(state.get(), &LoginPageState::authenticated);
        fake->expect("POST", u"/ssr-user/register"_qs, FakeService::envelope(200, {}, u"tok-new"_qs));
        state->setProperty("code", u"123456"_qs);
        state->confirmCode();
        QTRY_COMPARE(authenticated.size(), 1);
        QVERIFY(state->busy()); // during the exit animation: presses send nothing more
        state->confirmCode();
        state->resendCode();
        state->backToLogin();
        QCOMPARE(state->face(), LoginPageState::ConfirmFace);
        // Index 3 counts the first mail as 0, the resent mail as 1 and the refused code as 2; the
        // empty code sent nothing. Unlike the login body, this one carries the device identifier.
        QCOMPARE(body(3), (QJsonObject{{u"email"_qs, name}, {u"passWord"_qs, u"secret1"_qs},
                                       {u"deviceId"_qs, deviceIdentifier()}, {u"randomCode"_qs, u"123456"_qs}}));
        QCOMPARE(notes.takeFirst(), (QVariantList{true, u"Success"_qs, u"Account confirmed."_qs}));
        QCOMPARE(authenticated.size(), 1);
        QCOMPARE(storedToken(), u"tok-new"_qs);
        QCOMPARE(QivCommon::getStorage(QString::fromLatin1(kUsernameKey)), std::nullopt);
    }

    // The confirmation's answer is held to the login's rules: the same table.
    void signUpConfirmAnswer_data() { login_data(); }
    // Differs from login() in two ways: success emits a notification as well, with true as its
    // first value, and the face stays ConfirmFace whatever the answer.
    void signUpConfirmAnswer()
    {
        QFETCH(Reply, reply);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        signUpUntilCode();
        QSignalSpy notes(state.get(), &LoginPageState::notification);
        QSignalSpy authenticated(state.get(), &LoginPageState::authenticated);
        fake->expect("POST", u"/ssr-user/register"_qs, reply);
        state->setProperty("code", u"123456"_qs);
        state->confirmCode();
        QVERIFY(QTest::qWaitFor([&] { return !state->busy() || !authenticated.isEmpty(); }, 10000));
        QCOMPARE(authenticated.size(), ok ? 1 : 0);
        QCOMPARE(notes.size(), 1);
        QCOMPARE(notes[0], ok ? (QVariantList{true, u"Success"_qs, u"Account confirmed."_qs})
                              : (QVariantList{false, u"Error"_qs, error}));
        QCOMPARE(storedToken(), ok ? u"tok-42"_qs : QString());
        QCOMPARE(state->face(), LoginPageState::ConfirmFace);
    }

    void backKeepsTypedValues()
    {
        signUpUntilCode();
        state->backToLogin();
        QCOMPARE(state->face(), LoginPageState::LoginFace);
        QVERIFY(!state->signupMode());
        QCOMPARE(state->property("name").toString(), u"new@vorlune.test"_qs);
        QCOMPARE(state->property("password").toString(), u"secret1"_qs);
    }

    void recovery()
    {
        fill(u"ab"_qs, {});
        state->forgotPassword();
        QCOMPARE(state->face(), LoginPageState::RecoverFace);
        QCOMPARE(state->property("recoverName").toString(), u"ab"_qs); // the typed name comes along
        state->recover();
        QCOMPARE(state->recoverError(), u"请输入正确的用户名！"_qs);
        QVERIFY(fake->requests.isEmpty());

        QSignalSpy notes(state.get(), &LoginPageState::notification);
        // Two segments follow resetPassword, the name and the device identifier, each encoded by
        // itself: the slash in a/b@c becomes %2F, and only the one between them separates.
        fake->expect("GET", u"/ssr-user/resetPassword/a%2Fb@c/"_qs + HttpUtils::segment(deviceIdentifier()),
                     FakeService::envelope(200, u"密码已重置"_qs));
        state->setProperty("recoverName", u"a/b@c"_qs);
        state->recover();
        QVERIFY(idle());
        // The message shows kResetPassword, not the text of the reply. QString() around the sum
        // gives QVariantList a plain string even where + builds a QStringBuilder.
        QCOMPARE(notes.value(0), (QVariantList{true, u"Success"_qs,
                                               QString(u"密码重置成功\n重置后密码："_qs + QString::fromLatin1(kResetPassword))}));
        QCOMPARE(state->face(), LoginPageState::LoginFace);
    }

    void enterHomeLeavesOnlyTheHomeScreen()
    {
        UiRecorder ui;
        state->enterHome();
        QCOMPARE(ui.navigations, (QList<QPair<Navigator::Op, QString>>{{Navigator::ReplaceAll, u"/"_qs}}));
    }
};

// The settings are isolated first, since init() wipes storage before every test. The application
// object supplies the event loop that the waits spin, and qExec() returns non-zero when a test
// fails.
int main(int argc, char **argv)
{
    isolateUserSettings();
    QCoreApplication app(argc, argv);
    TstLogin t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_login.moc"
