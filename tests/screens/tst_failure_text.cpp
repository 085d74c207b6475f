/*
 * Pins the exact Chinese sentence shown for each connection failure, so that a changed wording or
 * a lost fact breaks a row by name. Two helpers build the Failure values: failure() takes a kind
 * and an optional function that fills in facts such as port, holder or exit code, and
 * unavailable() goes through it for the transparent mode's reasons. The rows of notice_data() pair
 * such a value with its text, and notice() runs once per row and compares. No event loop or
 * service is needed, as the text depends on the value alone.
 */
#include "base/failure.h"
#include "home/failure_text.h"

#include <QtTest>

// QTest keeps the values of a data column in a QVariant, which accepts a type of our own only once
// it is declared here.
Q_DECLARE_METATYPE(Failure)

namespace {
Failure failure(Failure::Kind kind, std::function<void(Failure &)> facts = {})
{
    // No expected text contains this detail, so a notice that let the log's wording through to the
    // user would fail its row.
    Failure f{kind, u"detail for the log"_qs};
    // Calling an empty std::function throws, and the rows without facts pass none.
    if (facts)
        facts(f);
    return f;
}

Failure unavailable(Failure::Unavailable why, int exitCode = 0)
{
    return failure(Failure::Kind::TransparentUnavailable, [=](Failure &f) {
        f.unavailable = why;
        f.exitCode = exitCode;
    });
}
}

// What the user reads of each failure of the connection: the domain reports kinds and facts,
// and this is the one table of their Chinese texts.
class TstFailureText : public QObject
{
    Q_OBJECT
private slots:
    void notice_data()
    {
        using K = Failure::Kind;
        using U = Failure::Unavailable;
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("notice");
        QTest::newRow("no configuration") << failure(K::NoConfiguration) << u"服务器未返回线路配置"_qs;
        QTest::newRow("malformed") << failure(K::ConfigMalformed) << u"线路配置格式错误"_qs;
        QTest::newRow("no inbound") << failure(K::ConfigNoInbound) << u"线路配置中没有代理入口"_qs;
        QTest::newRow("no core directory") << failure(K::NoCoreDirectory) << u"无法准备加速器核心的运行目录"_qs;
        QTest::newRow("core missing") << failure(K::CoreMissing) << u"找不到加速器核心"_qs;
        QTest::newRow("data missing") << failure(K::CoreDataMissing) << u"找不到加速器核心的数据文件"_qs;
        QTest::newRow("not written") << failure(K::CoreNotWritten) << u"无法写入加速器核心文件"_qs;
        QTest::newRow("some port taken") << failure(K::PortTaken) << u"加速器核心的端口已被其他程序占用"_qs;
        // The port alone gives the short sentence; the program and its PID join it in the next
        // row, where the holder is set too.
        QTest::newRow("port taken, holder unknown") << failure(K::PortTaken, [](Failure &f) { f.port = 1080; })
                                                    << u"端口 1080 已被其他程序占用"_qs;
        QTest::newRow("port taken by a known program") << failure(K::PortTaken, [](Failure &f) {
            f.port = 10808;
            f.holder = u"nc"_qs;
            f.holderPid = 4242;
        }) << u"端口 10808 已被 nc（PID 4242）占用"_qs;
        QTest::newRow("cannot start") << failure(K::CoreCannotStart) << u"加速器核心无法启动"_qs;
        // The exit code is set here and still absent from the text: a crash is told without a
        // number, unlike a stop with code 23 below.
        QTest::newRow("crashed") << failure(K::CoreCrashed, [](Failure &f) { f.exitCode = -9; }) << u"加速器核心意外终止"_qs;
        QTest::newRow("stopped") << failure(K::CoreStopped) << u"加速器核心已停止运行"_qs;
        QTest::newRow("stopped with a code") << failure(K::CoreStopped, [](Failure &f) { f.exitCode = 23; })
                                             << u"加速器核心已停止运行（退出码 23）"_qs;
        QTest::newRow("not answering") << failure(K::CoreNotAnswering, [](Failure &f) { f.port = 10808; })
                                       << u"加速器核心未在端口 10808 上响应"_qs;
        QTest::newRow("proxy not set") << failure(K::ProxyNotSet) << u"无法设置系统代理"_qs;
        QTest::newRow("proxy not restored") << failure(K::ProxyNotRestored) << u"无法恢复原有的系统代理设置，下次启动时将重试"_qs;
        QTest::newRow("transparent: no pkexec") << unavailable(U::NoPkexec) << u"无法开启透明代理：系统中没有 pkexec"_qs;
        QTest::newRow("transparent: not installed") << unavailable(U::NotInstalled)
                                                    << u"无法开启透明代理：透明代理组件未安装，请重新安装软件包"_qs;
        QTest::newRow("transparent: not authorised") << unavailable(U::NotAuthorised) << u"无法开启透明代理：未获得授权"_qs;
        QTest::newRow("transparent: another user") << unavailable(U::WrongUser) << u"无法开启透明代理：授权的用户与当前用户不符"_qs;
        QTest::newRow("transparent: rules failed") << unavailable(U::RulesFailed) << u"无法开启透明代理：防火墙规则无法生效"_qs;
        QTest::newRow("transparent: no group") << unavailable(U::NoCoreGroup)
                                               << u"无法开启透明代理：缺少 vorlune-core 用户组，请重新安装软件包"_qs;
        QTest::newRow("transparent: helper ended") << unavailable(U::HelperEnded) << u"无法开启透明代理：透明代理组件意外退出"_qs;
        // Of the reasons for the transparent mode, this is the one whose text carries the exit
        // code, hence the second argument.
        QTest::newRow("transparent: other") << unavailable(U::Other, 2) << u"无法开启透明代理：透明代理组件出错（退出码 2）"_qs;
    }
    void notice()
    {
        QFETCH(Failure, failure);
        QFETCH(QString, notice);
        QCOMPARE(FailureText::notice(failure), notice);
    }
};

QTEST_GUILESS_MAIN(TstFailureText)
#include "tst_failure_text.moc"
