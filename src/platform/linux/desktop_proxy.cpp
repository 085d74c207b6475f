#include "desktop_proxy.h"

#include "vpn/command.h"

#include <functional>
#include <memory>

namespace {

const QString kGSettings = QStringLiteral("gsettings");
const QString kProxySchema = QStringLiteral("org.gnome.system.proxy");
const QString kSocksSchema = QStringLiteral("org.gnome.system.proxy.socks");

struct Step {
    QString program;
    QStringList arguments;
    QString expected; // for a read-back: the value it must print
};

bool isKde()
{
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP") == QLatin1String("KDE");
}

QStringList kdeArgs(const QString &key)
{
    return {QStringLiteral("--file"), QStringLiteral("kioslaverc"), QStringLiteral("--group"),
            QStringLiteral("Proxy Settings"), QStringLiteral("--key"), key};
}

// Runs the steps one after another and stops at the first that fails. What the commands
// said on stderr goes into the reason: it names the cause that a failed read-back only shows.
void runSteps(QObject *context, QList<Step> steps, std::function<void(bool, const QString &)> done,
              QStringList said = {})
{
    if (steps.isEmpty())
        return done(true, {});
    const Step step = steps.takeFirst();
    runCommand(context, step.program, step.arguments, [=](const CommandResult &r) mutable {
        if (!r.err.trimmed().isEmpty())
            said.append(r.err.trimmed());
        const QString command = step.program + QLatin1Char(' ') + step.arguments.join(QLatin1Char(' '));
        QString failure;
        if (!r.started)
            failure = step.program + QStringLiteral(": ") + r.failure;
        else if (!r.ok())
            failure = command + QStringLiteral(" failed");
        else if (!step.expected.isEmpty() && r.out.trimmed() != step.expected)
            failure = command + QStringLiteral(" gives ") + r.out.trimmed() + QStringLiteral(" instead of ") + step.expected;
        if (failure.isEmpty())
            return runSteps(context, steps, done, said);
        if (!said.isEmpty())
            failure += QStringLiteral(": ") + said.join(QStringLiteral("; "));
        done(false, failure);
    });
}

}

void DesktopProxy::enableSocks(const QString &host, quint16 port)
{
    // gsettings reads its value as GVariant text: quoted strings, bare numbers.
    const QString quotedHost = QLatin1Char('\'') + host + QLatin1Char('\'');
    const QString portText = QString::number(port);
    QList<Step> steps{
        {kGSettings, {QStringLiteral("set"), kProxySchema, QStringLiteral("mode"), QStringLiteral("'manual'")}, {}},
        {kGSettings, {QStringLiteral("set"), kSocksSchema, QStringLiteral("host"), quotedHost}, {}},
        {kGSettings, {QStringLiteral("set"), kSocksSchema, QStringLiteral("port"), portText}, {}},
    };
    // KDE writes "<scheme>://<host> <port>".
    const QString kdeSocks = QStringLiteral("socks://") + host + QLatin1Char(' ') + portText;
    if (isKde()) {
        steps.append({QStringLiteral("kwriteconfig5"), kdeArgs(QStringLiteral("ProxyType")) << QStringLiteral("1"), {}});
        steps.append({QStringLiteral("kwriteconfig5"), kdeArgs(QStringLiteral("socksProxy")) << kdeSocks, {}});
    }
    steps.append({kGSettings, {QStringLiteral("get"), kProxySchema, QStringLiteral("mode")}, QStringLiteral("'manual'")});
    steps.append({kGSettings, {QStringLiteral("get"), kSocksSchema, QStringLiteral("host")}, quotedHost});
    steps.append({kGSettings, {QStringLiteral("get"), kSocksSchema, QStringLiteral("port")}, portText});
    if (isKde()) {
        steps.append({QStringLiteral("kreadconfig5"), kdeArgs(QStringLiteral("ProxyType")), QStringLiteral("1")});
        steps.append({QStringLiteral("kreadconfig5"), kdeArgs(QStringLiteral("socksProxy")), kdeSocks});
    }
    runSteps(this, steps, [this](bool ok, const QString &reason) { reportEnabled(ok, reason); });
}

void DesktopProxy::clean()
{
    // All of them, whatever one of them answers.
    QList<std::pair<QString, QStringList>> commands{
        {kGSettings, {QStringLiteral("set"), kProxySchema, QStringLiteral("mode"), QStringLiteral("'none'")}}};
    if (isKde())
        commands.append({QStringLiteral("kwriteconfig5"), kdeArgs(QStringLiteral("ProxyType")) << QStringLiteral("0")});
    auto pending = std::make_shared<qsizetype>(commands.size());
    for (const auto &[program, arguments] : commands) {
        runCommand(this, program, arguments, [this, pending](const CommandResult &) {
            if (--*pending == 0)
                emit cleanFinished();
        });
    }
}
