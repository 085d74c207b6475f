/*
 * Checks the demo service by running it inside the test process and sending it requests over
 * loopback, then reading the answer's envelope, the captured console or the service's counters.
 * The harness h is shared by the tests, but init gives each row a fresh service, and a test that
 * needs other options starts the service again, which drops the first one with its accounts and
 * sessions. Signing up takes two steps in order: a code is requested, then read from the console
 * and sent with the registration. Two tests go past HTTP and call the socket table parser and the
 * account store directly.
 */
#include "demo_client.h"
#include "peer_uid.h"

#include <QJsonArray>
#include <QScopeGuard>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Accounts, sessions and the administrator endpoints of the demo service, over HTTP.
class TestDemoAccounts : public QObject
{
    Q_OBJECT

    DemoHarness h;
    // The service holds these two accounts from the start. Their passwords are demo123 and
    // admin123 unless a test sets others in the options.
    const QString user = QStringLiteral("demo@vorlune.test");
    const QString admin = QStringLiteral("admin@vorlune.test");
    const QString loginPath = QStringLiteral("/ssr/ssr-user/login");

    // Only asks for the code; the tests read the code itself from the console with lastCode. The
    // address is percent-encoded, so it stays one path segment whatever it contains.
    Answer requestCode(const QString &email)
    {
        return h.get(QStringLiteral("/ssr/ssr-user/registerEmail/") + DemoHarness::segment(email));
    }
    // Signs up from the fixed device "test-device", which the reset tests later give as the
    // account's own device. On success the answer's data is a session token.
    Answer registerWith(const QString &email, const QString &password, const QString &code)
    {
        return h.postJson(QStringLiteral("/ssr/ssr-user/register"),
                          {{QStringLiteral("email"), email},
                           {QStringLiteral("passWord"), password},
                           {QStringLiteral("deviceId"), QStringLiteral("test-device")},
                           {QStringLiteral("randomCode"), code}});
    }
    // Logs in as administrator on each call and returns the account's record, or an empty object
    // for any code but 200. It needs a service with the default administrator password and tokens
    // that live longer than 0 seconds. Two results taken around a request show whether the request
    // changed the account.
    QJsonObject findAsAdmin(const QString &email)
    {
        const Answer a = h.get(QStringLiteral("/ssr/ssr-user/findByEmail/")
                                   + DemoHarness::segment(email),
                               h.login(admin, QStringLiteral("admin123")));
        return a.code() == 200 ? a.data().toObject() : QJsonObject();
    }

    // A GET from a child process running as another OS user (root only: it calls setuid).
    Answer getAsUid(const QString &path, uint uid)
    {
        // Request and port are prepared before the fork, so the child has nothing left to build
        // and can go straight to system calls.
        const QByteArray request = h.rawRequest("GET", path);
        const quint16 port = h.service().port();
        int out[2];
        // The pipe must not block: the parent reads it on the thread whose event loop also runs
        // the service, and a blocking read would keep the service from answering the child.
        if (::pipe2(out, O_CLOEXEC | O_NONBLOCK) != 0)
            return Answer();
        const pid_t child = ::fork();
        if (child == 0) {
            // Only system calls here: the parent's other threads did not come along.
            ::close(out[0]);
            // The group has to change first, since after setuid the process is no longer root and
            // may not call setgid.
            if (::setgid(uid) != 0 || ::setuid(uid) != 0)
                ::_exit(2);
            const int s = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (s < 0 || ::connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0
                || ::write(s, request.constData(), request.size()) != request.size())
                ::_exit(3);
            char buffer[4096];
            // Passes the response on until the service closes the connection. If the connection is
            // kept open, this read just blocks, which is why the parent kills the child before it
            // waits for it.
            for (ssize_t n; (n = ::read(s, buffer, sizeof buffer)) > 0;)
                if (::write(out[1], buffer, n) != n)
                    ::_exit(4);
            ::_exit(0);
        }
        ::close(out[1]);
        Answer a;
        // After a failed fork child is -1: this block is skipped, both pipe ends are still closed,
        // and the caller gets an empty answer with httpStatus 0.
        if (child > 0) {
            // The service answers from this process's event loop while the child waits.
            QSocketNotifier readable(out[0], QSocketNotifier::Read);
            // Waiting on this spy runs the event loop, which does two jobs at once: it lets the
            // service handle the child's request and it notices when the pipe has data.
            QSignalSpy ready(&readable, &QSocketNotifier::activated);
            QByteArray raw;
            char buffer[4096];
            for (;;) {
                // Empties the pipe. read gives -1 when nothing is there for now and 0 once the
                // child has closed its end; both lead on to the parse below.
                for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
                    raw.append(buffer, n);
                // Ends with a whole response, or after ten seconds without news from the pipe.
                // parseResponse writes to a only when the response is complete, so a timeout
                // leaves the answer empty.
                if (parseResponse(raw, &a) || !ready.wait(10000))
                    break;
            }
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        ::close(out[0]);
        return a;
    }

private slots:
    void init()
    {
        // Any warning fails the running test. Qt Test forgets this setting after each test
        // function, so it has to be made here and not once for the whole class.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QVERIFY(h.start());
    }

    void login_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        // This is the statusCode in the envelope. The HTTP status is 200 in all rows, even in
        // those where this column says 415.
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        const QString wrong = QStringLiteral("用户名或密码错误");
        const QString malformed = QStringLiteral("请求格式错误");
        const QByteArray json = DemoHarness::kJson;
        // The content-type rows reuse this valid body, so in them only the header can decide the
        // outcome.
        const QByteArray userBody = R"({"email":"demo@vorlune.test","passWord":"demo123"})";
        QTest::newRow("user") << userBody << json << 200 << QString();
        QTest::newRow("admin") << QByteArray(R"({"email":"admin@vorlune.test","passWord":"admin123"})") << json << 200 << QString();
        QTest::newRow("address in capitals") << QByteArray(R"({"email":"DEMO@Vorlune.test","passWord":"demo123"})") << json << 200 << QString();
        QTest::newRow("wrong password") << QByteArray(R"({"email":"demo@vorlune.test","passWord":"demo124"})") << json << 500 << wrong;
        QTest::newRow("another account's password") << QByteArray(R"({"email":"demo@vorlune.test","passWord":"admin123"})") << json << 500 << wrong;
        // An unknown address gets the same words as a wrong password, so the answer does not tell
        // which addresses have an account.
        QTest::newRow("unknown address") << QByteArray(R"({"email":"nobody@vorlune.test","passWord":"demo123"})") << json << 500 << wrong;
        // The malformed bodies fail at different stages: this one does not parse, the array parses
        // but is no object, the next lacks a field, and the last has a field of the wrong type.
        QTest::newRow("not JSON") << QByteArray(R"({"email":"demo@vorlune.test",)") << json << 500 << malformed;
        QTest::newRow("array") << QByteArray(R"(["demo@vorlune.test","demo123"])") << json << 500 << malformed;
        QTest::newRow("password missing") << QByteArray(R"({"email":"demo@vorlune.test"})") << json << 500 << malformed;
        QTest::newRow("password a number") << QByteArray(R"({"email":"demo@vorlune.test","passWord":123456})") << json << 500 << malformed;
        // What a page elsewhere can post without a preflight is refused, though the body is JSON.
        QTest::newRow("text/plain") << userBody << QByteArray("text/plain") << 415 << malformed;
        QTest::newRow("form") << userBody << QByteArray("application/x-www-form-urlencoded") << 415 << malformed;
        // The type begins with "application/json", so a check of the prefix alone would let it
        // through.
        QTest::newRow("JSON look-alike") << userBody << QByteArray("application/jsonp") << 415 << malformed;
        QTest::newRow("JSON, no parameters") << userBody << QByteArray("application/json") << 200 << QString();
        // Media types ignore case, and a blank may stand before the semicolon.
        QTest::newRow("JSON in capitals") << userBody << QByteArray("Application/JSON ; charset=UTF-8") << 200 << QString();
    }

    void login()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(int, code);
        QFETCH(QString, text);
        const Answer a = h.post(loginPath, body, {}, contentType);
        QCOMPARE(a.httpStatus, 200);
        QCOMPARE(a.code(), code);
        if (code == 200) {
            // 256 random bits as hex; two logins never share a token.
            QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(a.data().toString()).hasMatch());
            QVERIFY(h.post(loginPath, body, {}, contentType).data() != a.data());
        } else {
            QCOMPARE(a.text(), text);
            // isNull is false for a field that is absent, so a refusal must carry data as an
            // explicit null.
            QVERIFY(a.data().isNull());
        }
    }

    void signUp_data()
    {
        QTest::addColumn<int>("codeTtl");
        QTest::addColumn<QString>("use"); // which code the register call sends
        QTest::addColumn<QString>("text");
        QTest::newRow("right code") << 600 << QStringLiteral("right") << QString();
        QTest::newRow("wrong code") << 600 << QStringLiteral("wrong") << QStringLiteral("验证码错误或已过期");
        // With a lifetime of 0 seconds the right code is already too late when the register call
        // arrives, and the test need not wait.
        QTest::newRow("expired code") << 0 << QStringLiteral("right") << QStringLiteral("验证码错误或已过期");
        QTest::newRow("code replaced by a new one") << 600 << QStringLiteral("first") << QStringLiteral("验证码错误或已过期");
    }

    void signUp()
    {
        QFETCH(int, codeTtl);
        QFETCH(QString, use);
        QFETCH(QString, text);
        DemoOptions options = DemoHarness::testOptions();
        options.codeTtlSeconds = codeTtl;
        // The "first" row asks for two codes in a row. With the default interval the second
        // request would be refused, as codesAreNotReissuedAtOnce shows.
        options.codeIntervalSeconds = 0;
        QVERIFY(h.start(options));
        const QString email = QStringLiteral("new@vorlune.test");

        QCOMPARE(requestCode(email).code(), 200);
        // Read before any second request, because lastCode returns the newest code on the console.
        // In the "first" row this variable therefore keeps the replaced one.
        QString code = h.lastCode(email);
        QVERIFY(!code.isEmpty());
        if (use == QLatin1String("first")) {
            QCOMPARE(requestCode(email).code(), 200);
            // If both codes are equal, the old one is also the valid one and the row has nothing
            // to show.
            if (h.lastCode(email) == code)
                QSKIP("the new code happens to equal the old one");
        } else if (use == QLatin1String("wrong")) {
            // Takes the next number and pads it to six digits: 000041 becomes 000042, and 999999
            // wraps round to 000000. The result has the right form and differs from the real code
            // in every case.
            code = QStringLiteral("%1").arg((code.toInt() + 1) % 1000000, 6, 10, QLatin1Char('0'));
        }

        const Answer a = registerWith(email, QStringLiteral("new-pass"), code);
        if (!text.isEmpty()) {
            QCOMPARE(a.code(), 500);
            QCOMPARE(a.text(), text);
            // A refused sign-up must leave no account behind, so the password it offered opens
            // nothing.
            QVERIFY(h.login(email, QStringLiteral("new-pass")).isEmpty());
            return;
        }
        QCOMPARE(a.code(), 200);
        const QString token = a.data().toString();
        QCOMPARE(token.size(), 64);
        // The new account has a welcome month and can log in; its address is taken now.
        const Answer due = h.get(QStringLiteral("/ssr/ssr-user/dueDateTime"), token);
        // The time left comes as days and hours, and the first group holds the days.
        const auto m = QRegularExpression(QStringLiteral("^(\\d+)天\\d+小时$")).match(due.data().toString());
        QVERIFY2(m.hasMatch(), qPrintable(due.data().toString()));
        // A calendar month has 28 to 31 days. A moment after signing up, a 28-day month is down to
        // 27 days and 23 hours, so 27 is the lowest count allowed.
        QVERIFY(m.captured(1).toInt() >= 27 && m.captured(1).toInt() <= 31);
        QVERIFY(!h.login(email, QStringLiteral("new-pass")).isEmpty());
        QCOMPARE(requestCode(email).text(), QStringLiteral("该邮箱已注册"));
        QCOMPARE(registerWith(email, QStringLiteral("new-pass"), code).text(), QStringLiteral("该邮箱已注册"));
        // A code works once.
        QCOMPARE(registerWith(QStringLiteral("other@vorlune.test"), QStringLiteral("new-pass"), code).text(),
                 QStringLiteral("验证码错误或已过期"));
    }

    void signUpRefusals_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("text");
        QTest::newRow("seeded address") << user << QStringLiteral("该邮箱已注册");
        QTest::newRow("no @") << QStringLiteral("not-an-address") << QStringLiteral("邮箱格式不正确");
        // With an empty address the path ends in a slash, and it must still get this endpoint's
        // answer about the format.
        QTest::newRow("empty") << QString() << QStringLiteral("邮箱格式不正确");
    }

    void signUpRefusals()
    {
        QFETCH(QString, email);
        QFETCH(QString, text);
        const Answer a = requestCode(email);
        QCOMPARE(a.code(), 500);
        QCOMPARE(a.text(), text);
        // The console is new for each row, so any such line would come from the request just
        // refused.
        QVERIFY(!h.console().contains(QStringLiteral("sign-up code")));
    }

    void tooManyWrongCodesBurnTheCode()
    {
        const QString email = QStringLiteral("new@vorlune.test");
        QCOMPARE(requestCode(email).code(), 200);
        const QString code = h.lastCode(email);
        // Must differ from the real code: 000000 serves unless that is the real one, and then
        // 000001 does.
        const QString wrong = code == QLatin1String("000000") ? QStringLiteral("000001") : QStringLiteral("000000");
        // Five wrong tries use the code up, so the right one, sent as the sixth, fails too. It
        // gets the same text as an expired code.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(registerWith(email, QStringLiteral("new-pass"), wrong).code(), 500);
        QCOMPARE(registerWith(email, QStringLiteral("new-pass"), code).text(), QStringLiteral("验证码错误或已过期"));
    }

    // The reset password is published and any local user can read the device identifier: only a
    // client of the OS user that signed the account up may reset it, from the account's device,
    // never for the administrator. "other" is another uid; "unknown" a peer nobody can name.
    void resetPassword_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("deviceId");
        // owner is the OS user the account belongs to, requester the one who asks for the reset. A
        // seeded account gets its owner from options.userUid, a new one from the peer lookup in
        // force during sign-up.
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("requester");
        QTest::addColumn<bool>("accepted");
        // "seeded-device" is set in testOptions, while accounts made through registerWith belong
        // to "test-device".
        const QString seeded = QStringLiteral("seeded-device"), signedUp = QStringLiteral("new@vorlune.test");
        const QString self = QStringLiteral("self"), other = QStringLiteral("other"), unknown = QStringLiteral("unknown");
        QTest::newRow("seeded user, its device") << user << seeded << self << self << true;
        QTest::newRow("seeded user, another device") << user << QStringLiteral("3f2a-device") << self << self << false;
        QTest::newRow("seeded user, no device") << user << QString() << self << self << false;
        QTest::newRow("seeded user, another OS user asks") << user << seeded << self << other << false;
        QTest::newRow("seeded user, asker not known") << user << seeded << self << unknown << false;
        QTest::newRow("seeded user of another OS user") << user << seeded << other << self << false;
        QTest::newRow("signed-up user, its device") << signedUp << QStringLiteral("test-device") << self << self << true;
        QTest::newRow("signed-up user, another device") << signedUp << seeded << self << self << false;
        QTest::newRow("signed up by another OS user") << signedUp << QStringLiteral("test-device") << other << self << false;
        // Two empty optionals compare equal in C++, so comparing owner and asker alone would
        // accept this row. An unknown uid has to be refused in its own right.
        QTest::newRow("signed up by nobody known, asker not known") << signedUp << QStringLiteral("test-device") << unknown << unknown << false;
        QTest::newRow("administrator") << admin << seeded << self << self << false;
    }

    void resetPassword()
    {
        QFETCH(QString, account);
        QFETCH(QString, deviceId);
        QFETCH(QString, owner);
        QFETCH(QString, requester);
        QFETCH(bool, accepted);
        // Only the requester needs a real process under another uid. A foreign owner is set
        // through the option or the lookup and works without root.
        if (requester == QLatin1String("other") && ::geteuid() != 0)
            QSKIP("asking as another OS user takes root (setuid)");
        const uint self = ::geteuid();
        // What the kernel's socket tables would name as the peer.
        const auto as = [this, self](const QString &who) {
            // self + 1 is simply a uid that differs from this process's own; no such user has to
            // exist.
            if (who == QLatin1String("other"))
                h.service().setPeerUidLookup([self](const QTcpSocket &) { return std::optional<uint>(self + 1); });
            else if (who == QLatin1String("unknown"))
                h.service().setPeerUidLookup([](const QTcpSocket &) { return std::optional<uint>(); });
            else
                h.service().setPeerUidLookup(nullptr);
        };
        DemoOptions options = DemoHarness::testOptions();
        // Decides the rows of the seeded user. For a new account it is set as well, but there the
        // lookup during sign-up counts.
        if (owner == QLatin1String("other"))
            options.userUid = self + 1;
        // Has to come before the first call of as(), because start replaces the service object
        // that as() works on.
        QVERIFY(h.start(options));
        QString password = account == admin ? QStringLiteral("admin123") : QStringLiteral("demo123");
        // The lookup names the owner only while the account is made. It goes back to self before
        // the login, so that owner and requester stay apart.
        if (account != user && account != admin) {
            as(owner);
            QCOMPARE(requestCode(account).code(), 200);
            QCOMPARE(registerWith(account, password, h.lastCode(account)).code(), 200);
            as(QStringLiteral("self"));
        }
        // Opened before the reset, so that the last check can show the reset ending it.
        const QString oldToken = h.login(account, password);
        QVERIFY(!oldToken.isEmpty());
        // In the "no device" row deviceId is empty and the path ends in a slash; the answer must
        // still be the refusal below.
        const QString path = QStringLiteral("/ssr/ssr-user/resetPassword/") + DemoHarness::segment(account)
                             + u'/' + DemoHarness::segment(deviceId);
        Answer a;
        // No lookup is replaced here: the child really runs under uid 65534, so this row also
        // covers finding the peer's uid on a live connection.
        if (requester == QLatin1String("other")) {
            a = getAsUid(path, 65534); // nobody
        } else {
            as(requester);
            a = h.get(path);
            as(QStringLiteral("self"));
        }
        if (!accepted) {
            QCOMPARE(a.code(), 500);
            // One text serves for a wrong device, a wrong or unknown asker and the administrator,
            // so it does not reveal which rule refused the request.
            QCOMPARE(a.text(), QStringLiteral("无法在此设备上重置该账号的密码"));
            // A refusal must not have changed the password on the way.
            QVERIFY(!h.login(account, password).isEmpty());
            return;
        }
        QCOMPARE(a.code(), 200);
        QVERIFY(h.login(account, password).isEmpty());
        // testOptions sets no reset password of its own, so the default is what opens the account
        // now.
        QVERIFY(!h.login(account, DemoOptions::defaultResetPassword()).isEmpty());
        // Sessions opened with the old password end.
        QCOMPARE(h.get(QStringLiteral("/ssr/ssr-user/dueDateTime"), oldToken).code(), 401);
    }

    // Reading the kernel's socket table: the peer's end of our connection, by its owner.
    void peerUidFromTable_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<int>("uid"); // -1: nobody
        // Peer port 40000 (9C40), ours 18199 (4717); words in little-endian host order.
        const QByteArray header = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
        const QByteArray ours = "   0: 0100007F:4717 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 5001 1 0 20 4 30 10 -1\n";
        const QByteArray peers = "   1: 0100007F:9C40 0100007F:4717 01 00000000:00000000 00:00000000 00000000  1000        0 5002 1 0 20 4 30 10 -1\n";
        QTest::newRow("the peer's end") << QStringLiteral("127.0.0.1") << header + ours + peers << 1000;
        QTest::newRow("only our end") << QStringLiteral("127.0.0.1") << header + ours << -1;
        // State 06 is TIME_WAIT. The kernel prints uid 0 and inode 0 for such a socket because no
        // process holds it, and that 0 must not be taken for root.
        QTest::newRow("held by no process") << QStringLiteral("127.0.0.1")
            << QByteArray("   1: 0100007F:9C40 0100007F:4717 06 00000000:00000000 03:00001770 00000000     0        0 0 3 0\n") << -1;
        // 1F90 is port 8080. The peer's address and port match, but the connection leads
        // elsewhere, so the remote end has to be compared too.
        QTest::newRow("the peer's port, another service") << QStringLiteral("127.0.0.1")
            << QByteArray("   1: 0100007F:9C40 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 5003 1 0\n") << -1;
        // An IPv6 address is printed as four 32-bit words, each in host order, so the final 1 of
        // ::1 shows as 01000000 in the last word.
        QTest::newRow("IPv6 loopback") << QStringLiteral("::1")
            << QByteArray("   0: 00000000000000000000000001000000:9C40 00000000000000000000000001000000:4717 01 00000000:00000000 00:00000000 00000000  1001        0 5004 1 0\n") << 1001;
        QTest::newRow("IPv4 peer of a dual-stack socket") << QStringLiteral("127.0.0.1")
            << QByteArray("   0: 0000000000000000FFFF00000100007F:9C40 0000000000000000FFFF00000100007F:4717 01 00000000:00000000 00:00000000 00000000  1002        0 5005 1 0\n") << 1002;
    }

    void peerUidFromTable()
    {
        QFETCH(QString, peer);
        QFETCH(QByteArray, table);
        QFETCH(int, uid);
        if (QSysInfo::ByteOrder != QSysInfo::LittleEndian)
            QSKIP("the rows are written as a little-endian kernel prints them");
        const QHostAddress address(peer);
        // The peer's address and port come first, then ours. Both ends are loopback, so the
        // address is the same.
        const std::optional<uint> found = PeerUid::fromTable(table, {address, 40000, address, 18199});
        QCOMPARE(found ? int(*found) : -1, uid);
    }

    void resetUnknownAccount()
    {
        const Answer a = h.get(QStringLiteral("/ssr/ssr-user/resetPassword/nobody%40vorlune.test/dev"));
        QCOMPARE(a.code(), 500);
        // An account that does not exist has a text of its own, unlike the refusals in
        // resetPassword.
        QCOMPARE(a.text(), QStringLiteral("用户不存在"));
    }

    void sessionRequired_data()
    {
        QTest::addColumn<QString>("path");
        // The path doubles as the row's name. The last two paths are for administrators, and
        // without a session they too must answer 401 and not 403.
        for (const char *p : {"/ssr/ssr-line/v2rayConfig/11/1", "/ssr/ssr-line/lines",
                              "/ssr/ssr-user/dueDateTime", "/ssr/ssr-pay-order/goodList",
                              "/ssr/ssr-pay-order/recharge2/1",
                              "/ssr/ssr-user/findByEmail/demo%40vorlune.test",
                              "/ssr/ssr-user/topUp/demo%40vorlune.test/1"})
            QTest::newRow(p) << QString::fromLatin1(p);
    }

    void sessionRequired()
    {
        QFETCH(QString, path);
        DemoOptions options = DemoHarness::testOptions();
        options.tokenTtlSeconds = 0; // every token is born expired
        QVERIFY(h.start(options));
        // Logging in still works with a lifetime of 0; only using the token fails. The
        // administrator's token is taken so that lacking rights cannot be the reason for a refusal
        // on the last two paths.
        const QString expired = h.login(admin, QStringLiteral("admin123"));
        QVERIFY(!expired.isEmpty());

        const Answer missing = h.get(path);
        QCOMPARE(missing.code(), 401);
        QCOMPARE(missing.text(), QStringLiteral("用户未登录"));
        // This has the length and the characters of a token but was not issued, and is treated
        // like no token at all.
        QCOMPARE(h.get(path, QString(64, u'a')).code(), 401);
        const Answer late = h.get(path, expired);
        // 440 tells an expired session from an unknown one, so the service must still know the
        // token after its time is up.
        QCOMPARE(late.code(), 440);
        QCOMPARE(late.text(), QStringLiteral("登录信息已过期"));
    }

    void administratorOnly_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("findByEmail") << QStringLiteral("/ssr/ssr-user/findByEmail/demo%40vorlune.test");
        QTest::newRow("topUp") << QStringLiteral("/ssr/ssr-user/topUp/demo%40vorlune.test/3");
    }

    void administratorOnly()
    {
        QFETCH(QString, path);
        const QJsonObject before = findAsAdmin(user);
        const Answer a = h.get(path, h.login(user, QStringLiteral("demo123")));
        QCOMPARE(a.code(), 403);
        QCOMPARE(a.text(), QStringLiteral("无权限执行此操作"));
        // The whole record is compared, so a top-up that went through in spite of the 403 would
        // show in dueDate.
        QCOMPARE(findAsAdmin(user), before);
    }

    void topUp_data()
    {
        // period is the number sent in the path, months what it adds: 2 stands for a quarter and
        // so for 3 months.
        QTest::addColumn<int>("period");
        QTest::addColumn<int>("months");
        QTest::addColumn<QString>("words");
        QTest::newRow("month") << 1 << 1 << QStringLiteral("一个月");
        QTest::newRow("quarter") << 2 << 3 << QStringLiteral("一个季度");
        QTest::newRow("year") << 3 << 12 << QStringLiteral("一年");
    }

    void topUp()
    {
        QFETCH(int, period);
        QFETCH(int, months);
        QFETCH(QString, words);
        const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"));
        const QJsonObject before = findAsAdmin(user);
        QCOMPARE(before.value(QStringLiteral("email")).toString(), user);
        QVERIFY(iso.match(before.value(QStringLiteral("createTime")).toString()).hasMatch());
        QVERIFY(iso.match(before.value(QStringLiteral("dueDate")).toString()).hasMatch());

        const Answer a = h.get(QStringLiteral("/ssr/ssr-user/topUp/demo%40vorlune.test/%1").arg(period),
                               h.login(admin, QStringLiteral("admin123")));
        QCOMPARE(a.code(), 200);
        // The months count from the old due date, not from today, so time already paid for is
        // kept. addMonths shortens the day where it must: 31 January plus one month is the last
        // day of February.
        const QDateTime due = QDateTime::fromString(before.value(QStringLiteral("dueDate")).toString(), Qt::ISODate)
                                  .addMonths(months);
        const QJsonObject after = findAsAdmin(user);
        QCOMPARE(after.value(QStringLiteral("dueDate")).toString(),
                 due.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")));
        QCOMPARE(after.value(QStringLiteral("createTime")), before.value(QStringLiteral("createTime")));
        // The message gives the same moment as the record, but with a blank between date and time
        // where the record has a T.
        QCOMPARE(a.text(), QStringLiteral("已为 %1 充值%2，到期时间 %3")
                               .arg(user, words, due.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    }

    void administratorRefusals_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("text");
        QTest::newRow("find unknown") << QStringLiteral("/ssr/ssr-user/findByEmail/nobody%40vorlune.test") << QStringLiteral("用户不存在");
        QTest::newRow("top up unknown") << QStringLiteral("/ssr/ssr-user/topUp/nobody%40vorlune.test/1") << QStringLiteral("用户不存在");
        // Periods 1 to 3 exist, so 0 and 4 are the nearest values on either side that must be
        // refused.
        QTest::newRow("period 0") << QStringLiteral("/ssr/ssr-user/topUp/demo%40vorlune.test/0") << QStringLiteral("充值类型错误");
        QTest::newRow("period 4") << QStringLiteral("/ssr/ssr-user/topUp/demo%40vorlune.test/4") << QStringLiteral("充值类型错误");
    }

    void administratorRefusals()
    {
        QFETCH(QString, path);
        QFETCH(QString, text);
        const QJsonObject before = findAsAdmin(user);
        const Answer a = h.get(path, h.login(admin, QStringLiteral("admin123")));
        QCOMPARE(a.code(), 500);
        QCOMPARE(a.text(), text);
        QCOMPARE(findAsAdmin(user), before);
    }

    void addressIsOneEncodedSegment()
    {
        // "/", "?", "#" and a blank inside the address must not change the endpoint.
        const QString odd = QStringLiteral("a/b?c#d e@vorlune.test");
        // The encoded address holds %2F, %3F, %23 and %20. The service has to split the path
        // before it decodes the parts; the other way round, the slash would cut the address in
        // two.
        QCOMPARE(requestCode(odd).code(), 200);
        QCOMPARE(registerWith(odd, QStringLiteral("odd-pass"), h.lastCode(odd)).code(), 200);
        QCOMPARE(findAsAdmin(odd).value(QStringLiteral("email")).toString(), odd);
        // "a" is what would be left of the address if it were cut at its slash, so no account may
        // exist under that name.
        QVERIFY(findAsAdmin(QStringLiteral("a")).isEmpty());
        QCOMPARE(h.get(QStringLiteral("/ssr/ssr-user/resetPassword/") + DemoHarness::segment(odd)
                       + QStringLiteral("/test-device")).code(), 200);
        QVERIFY(!h.login(odd, DemoOptions::defaultResetPassword()).isEmpty());
    }

    void consoleKeepsSecrets()
    {
        DemoOptions options = DemoHarness::testOptions();
        // Each secret has a distinct value that would not turn up on the console by chance, so a
        // match below tells which one got out.
        options.userPassword = QStringLiteral("User-Secret-1");
        options.adminPassword = QStringLiteral("Admin-Secret-2");
        options.resetPassword = QStringLiteral("Reset-Secret-3");
        QVERIFY(h.start(options));

        const QString userToken = h.login(user, options.userPassword);
        const QString adminToken = h.login(admin, options.adminPassword);
        QVERIFY(!userToken.isEmpty() && !adminToken.isEmpty());
        // The result does not matter; the call is there to have a failed login, with its password,
        // pass through the logging.
        h.login(user, QStringLiteral("Wrong-Secret-4"));
        QCOMPARE(requestCode(QStringLiteral("new@vorlune.test")).code(), 200);
        const Answer reg = registerWith(QStringLiteral("new@vorlune.test"), QStringLiteral("New-Secret-5"),
                                        h.lastCode(QStringLiteral("new@vorlune.test")));
        QCOMPARE(reg.code(), 200);
        // The answer's data is the address of a payment page. Its path is requested from the same
        // service below, and its last part identifies the order.
        const QString order = h.get(QStringLiteral("/ssr/ssr-pay-order/recharge2/1"), userToken).data().toString();
        const QString orderPath = QUrl(order).path();
        QCOMPARE(h.get(orderPath).httpStatus, 200);
        QCOMPARE(h.post(orderPath + QStringLiteral("/confirm"), {}).httpStatus, 200);
        QCOMPARE(h.get(QStringLiteral("/ssr/ssr-user/findByEmail/demo%40vorlune.test"), adminToken).code(), 200);
        // Comes after the order, because a reset ends the sessions of the user whose token the
        // order needed.
        QCOMPARE(h.get(QStringLiteral("/ssr/ssr-user/resetPassword/demo%40vorlune.test/seeded-device")).code(), 200);

        const QString console = h.console();
        // For API calls the console shows the envelope's code: the failed login is logged as 500
        // though its HTTP status is 200. Payment pages show the HTTP status, with <order> in place
        // of the real identifier.
        QVERIFY(console.contains(QStringLiteral("POST /ssr/ssr-user/login -> 200\n")));
        QVERIFY(console.contains(QStringLiteral("POST /ssr/ssr-user/login -> 500\n")));
        QVERIFY(console.contains(QStringLiteral("GET /ssr/ssr-user/findByEmail/demo%40vorlune.test -> 200\n")));
        QVERIFY(console.contains(QStringLiteral("POST /pay/<order>/confirm -> HTTP 200\n")));
        // passWord is the field's name in the request bodies, so finding it would mean that a body
        // had been logged.
        const QStringList secrets{userToken, adminToken, reg.data().toString(),
                                  options.userPassword, options.adminPassword, options.resetPassword,
                                  QStringLiteral("Wrong-Secret-4"), QStringLiteral("New-Secret-5"),
                                  orderPath.section(u'/', -1), QStringLiteral("passWord")};
        for (const QString &secret : secrets) {
            // Every text contains the empty string, so an empty entry would fail the next check
            // for the wrong reason. This also catches a step above that returned nothing.
            QVERIFY(!secret.isEmpty());
            QVERIFY2(!console.contains(secret), qPrintable(secret));
        }
    }

    // A web page that rebinds its DNS name to 127.0.0.1 sends its own name as Host.
    void refusesForeignHosts_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("status");
        QTest::newRow("another name") << QByteArray("attacker.example") << 421;
        QTest::newRow("another name, our port") << QByteArray("attacker.example:%1") << 421;
        // The address alone is not enough: the port in Host must be the service's own as well.
        QTest::newRow("loopback, another port") << QByteArray("127.0.0.1:1") << 421;
        QTest::newRow("127.0.0.1") << QByteArray("127.0.0.1:%1") << 200;
        QTest::newRow("localhost") << QByteArray("LOCALHOST:%1") << 200;
    }
    void refusesForeignHosts()
    {
        QFETCH(QByteArray, host);
        QFETCH(int, status);
        // The service listens on port 0, so the system picks the port and the rows can only hold
        // %1 in its place.
        host.replace("%1", QByteArray::number(h.service().port()));
        const Answer a = h.getAs(host, QStringLiteral("/ssr/app/version"));
        QCOMPARE(a.httpStatus, status);
        // The refusal carries no envelope, and code() then falls back to -1.
        QCOMPARE(a.code(), status == 200 ? 200 : -1);
    }

    void bodiesAreBounded()
    {
        // One byte over the limit still gets a proper answer, 413.
        const QByteArray big(DemoService::kMaxBodyBytes + 1, 'x');
        QCOMPARE(h.post(loginPath, big).httpStatus, 413);
        // Far more is not even buffered: the connection is cut.
        const Answer huge = h.post(loginPath, QByteArray(8 * DemoService::kMaxBodyBytes, 'x'));
        // Without a response the reply has no status attribute, which reads as 0.
        QCOMPARE(huge.httpStatus, 0);
        QVERIFY(!h.login(user, QStringLiteral("demo123")).isEmpty()); // the service goes on
    }

    // The bound is per request: one connection may send many requests near it.
    void boundsComeBackWithEachRequest()
    {
        RawConnection c;
        QVERIFY(c.open(h.service().port()));
        // Exactly the largest size allowed: it passes the size check and is refused only because
        // it is not JSON.
        const QByteArray body(DemoService::kMaxBodyBytes, 'x');
        // Together the five bodies are far over the limit of one. A byte count carried over from
        // one request to the next would make a later round fail.
        for (int i = 0; i < 5; ++i) {
            c.write(h.rawRequest("POST", loginPath, body));
            const Answer a = c.answer();
            QCOMPARE(a.httpStatus, 200);
            QCOMPARE(a.text(), QStringLiteral("请求格式错误"));
        }
    }

    // A request that never ends, however little it sends, is dropped.
    void slowRequestsAreDropped()
    {
        DemoOptions options = DemoHarness::testOptions();
        options.requestTimeoutSeconds = 1;
        QVERIFY(h.start(options));
        RawConnection c;
        QVERIFY(c.open(h.service().port()));
        // Content-Length still counts the ten bytes cut off the end, so the service goes on
        // waiting for a rest that does not come.
        c.write(h.rawRequest("POST", loginPath, R"({"email":"demo@vorlune.test","passWord":"demo123"})").chopped(10));
        // The client neither sends more nor closes, so only the service can bring about this
        // state.
        QTRY_COMPARE_WITH_TIMEOUT(c.state(), QAbstractSocket::UnconnectedState, 10000);
    }

    void acceptsAgainOnceDescriptorsAreFree()
    {
        rlimit saved{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
        std::vector<int> clients;
        // The limit holds for the whole process. A failed check returns early, and without this
        // guard later tests would run out of descriptors.
        const auto restore = qScopeGuard([&] {
            for (const int fd : clients)
                ::close(fd);
            ::setrlimit(RLIMIT_NOFILE, &saved);
        });
        // The client ends exist before the limit drops: only the service's accepts run short.
        for (int i = 0; i < 8; ++i) {
            clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            QVERIFY(clients.back() >= 0);
        }
        // Duplicating with a minimum of 0 yields the lowest free number. Only the number is
        // wanted, so the copy is closed at once.
        const int lowestFree = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
        QVERIFY(lowestFree >= 0);
        ::close(lowestFree);
        rlimit low = saved;
        // A new descriptor must lie below the limit: if 30 is the lowest free, the limit becomes
        // 32 and leaves 30 and 31.
        low.rlim_cur = rlim_t(lowestFree) + 2; // room for two accepted connections at most
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(h.service().port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // All eight connects succeed although few can be accepted, because the kernel completes
        // the handshake and queues the connection before the service takes it.
        for (const int fd : clients)
            QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
        QTRY_VERIFY_WITH_TIMEOUT(h.console().contains(QStringLiteral("cannot accept connections")), 10000);

        for (const int fd : clients)
            ::close(fd);
        // Keeps the guard from closing these numbers a second time, when they may already belong
        // to other descriptors.
        clients.clear();
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &saved) == 0);
        // This request needs a newly accepted connection, so it fails if the service has stopped
        // listening for good.
        QCOMPARE(h.get(QStringLiteral("/ssr/app/version")).code(), 200);
    }

    // Six wrong passwords for the user from 127.0.0.1 hold that address back from that account
    // only: the owner elsewhere, and other accounts, log in at once.
    void loginAfterFailures_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("text"); // empty: logged in
        const QString heldBack = QStringLiteral("登录失败次数过多，请稍后再试");
        const QString local = QStringLiteral("127.0.0.1"), elsewhere = QStringLiteral("127.0.0.2");
        QTest::newRow("same address, right password") << local << user << QStringLiteral("demo123") << heldBack;
        // Failures are counted per account whatever the case of the address, so another spelling
        // gives no fresh tries.
        QTest::newRow("same address, address in capitals") << local << QStringLiteral("DEMO@Vorlune.test") << QStringLiteral("demo123") << heldBack;
        QTest::newRow("same address, another account") << local << admin << QStringLiteral("admin123") << QString();
        QTest::newRow("another address, right password") << elsewhere << user << QStringLiteral("demo123") << QString();
        // The text is that of a plain wrong password: this source address has a count of its own,
        // and this is its first failure.
        QTest::newRow("another address, wrong password") << elsewhere << user << QStringLiteral("guess") << QStringLiteral("用户名或密码错误");
    }

    void loginAfterFailures()
    {
        QFETCH(QString, from);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, text);
        // Runs once more than there are free failures. With 5 of them, i from 0 to 4 gets the
        // wrong-password text and i = 5 the held-back one.
        for (int i = 0; i <= Accounts::kFreeLoginFailures; ++i)
            QCOMPARE(h.postJson(loginPath, {{QStringLiteral("email"), user}, {QStringLiteral("passWord"), QStringLiteral("guess")}}).text(),
                     i < Accounts::kFreeLoginFailures ? QStringLiteral("用户名或密码错误") : QStringLiteral("登录失败次数过多，请稍后再试"));
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("email"), email},
                                                          {QStringLiteral("passWord"), password}}).toJson();
        const Answer a = h.sendFrom(QHostAddress(from), h.rawRequest("POST", loginPath, body));
        QCOMPARE(a.httpStatus, 200);
        QCOMPARE(a.code(), text.isEmpty() ? 200 : 500);
        QCOMPARE(a.text(), text.isEmpty() ? QStringLiteral("登录成功") : text);
    }

    // Failures under ever new, long names keep a table of bounded size: the oldest make way.
    void failureTableIsBounded()
    {
        // Works on the store directly, since filling the table over HTTP would take a request for
        // each entry.
        Accounts accounts;
        const QString local = QStringLiteral("127.0.0.1");
        for (int i = 0; i <= Accounts::kFreeLoginFailures; ++i)
            accounts.loginFailed(local, user);
        QVERIFY(accounts.loginHeldBack(local, user));
        const QString padding(1024, u'x');
        // With the user's entry already there, these make one more than the table holds. The
        // oldest has to go, which is the user's, and the hold on the login goes with it.
        for (int i = 0; i < Accounts::kMaxFailureEntries; ++i)
            accounts.loginFailed(local, padding + QString::number(i));
        QCOMPARE(accounts.failureCount(), Accounts::kMaxFailureEntries);
        QVERIFY(!accounts.loginHeldBack(local, user));
        accounts.loginFailed(local, padding + QStringLiteral("new"));
        QCOMPARE(accounts.failureCount(), Accounts::kMaxFailureEntries);
    }

    void codesAreNotReissuedAtOnce()
    {
        const QString email = QStringLiteral("new@vorlune.test");
        QCOMPARE(requestCode(email).code(), 200);
        // The options leave the interval between codes at its default, and this request follows
        // the first at once.
        const Answer again = requestCode(email);
        QCOMPARE(again.code(), 500);
        QCOMPARE(again.text(), QStringLiteral("验证码发送过于频繁，请稍后再试"));
    }

    void perAccountStateIsBounded()
    {
        const QString first = h.login(user, QStringLiteral("demo123"));
        // Counted with the first login, this is one session over the limit.
        for (int i = 0; i < Accounts::kMaxSessions; ++i)
            QVERIFY(!h.login(user, QStringLiteral("demo123")).isEmpty());
        QCOMPARE(h.get(QStringLiteral("/ssr/ssr-user/dueDateTime"), first).code(), 401); // the oldest made way

        // A new login is needed, as the first token no longer works.
        const QString token = h.login(user, QStringLiteral("demo123"));
        const QString firstOrder = h.get(QStringLiteral("/ssr/ssr-pay-order/recharge2/1"), token).data().toString();
        // The same pattern for orders: the first one and kMaxOpenOrders more, so the first is
        // dropped, its page answers 404 and the count stays at the limit.
        for (int i = 0; i < DemoService::kMaxOpenOrders; ++i)
            QCOMPARE(h.get(QStringLiteral("/ssr/ssr-pay-order/recharge2/1"), token).code(), 200);
        QCOMPARE(h.get(QUrl(firstOrder).path()).httpStatus, 404);
        QCOMPARE(h.service().counts().orders, DemoService::kMaxOpenOrders);
    }

    void expiredStateIsPurged()
    {
        DemoOptions options = DemoHarness::testOptions();
        options.tokenTtlSeconds = 0;
        options.codeTtlSeconds = 0;
        QVERIFY(h.start(options));
        h.login(user, QStringLiteral("demo123"));
        // A wrong password opens no session, so the count below stays at the one from the user's
        // login.
        h.postJson(loginPath, {{QStringLiteral("email"), admin}, {QStringLiteral("passWord"), QStringLiteral("guess")}});
        QCOMPARE(requestCode(QStringLiteral("new@vorlune.test")).code(), 200);
        // Entries that have outlived their 0 seconds are still counted here; in this test they go
        // only with the call of purgeExpired.
        QCOMPARE(h.service().counts().sessions, 1);
        QCOMPARE(h.service().counts().codes, 1);
        h.service().purgeExpired();
        QCOMPARE(h.service().counts().sessions, 0);
        QCOMPARE(h.service().counts().codes, 0);
    }
};

// QCoreApplication is enough here: it provides the event loop that both the client and the service
// run on.
QTEST_GUILESS_MAIN(TestDemoAccounts)
#include "tst_demo_accounts.moc"
