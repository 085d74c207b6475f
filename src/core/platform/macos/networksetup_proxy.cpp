/*
 * Changes the macOS proxy settings by running networksetup. Enabling runs one command inside
 * announceSaving and reports its outcome. Cleaning lists the network services and hands them to
 * cleanServices, which calls itself for one service after another, carrying the remaining names
 * and the failures so far, and reports once at the end.
 */
#include "networksetup_proxy.h"

#include "base/command.h"

#include <memory>

namespace {
const QString kNetworkSetup = QStringLiteral("networksetup");
}

void NetworkSetupProxy::enableSocks(const QString &host, quint16 port)
{
    const QStringList args{QStringLiteral("-setsocksfirewallproxy"), QStringLiteral("Wi-Fi"), host, QString::number(port)};
    announceSaving([this, args] {
        runCommand(this, kNetworkSetup, args, [this](const CommandResult &r) {
            reportEnabled(r.ok(), r.started ? r.err : r.failure);
        });
    });
}

void NetworkSetupProxy::clean()
{
    runCommand(this, kNetworkSetup, {QStringLiteral("-listallnetworkservices")}, [this](const CommandResult &r) {
        // The first line explains the "*" that marks a disabled service.
        QStringList services = r.out.split(QLatin1Char('\n')).mid(1);
        // The output's final newline leaves an empty entry after the split, which must not be
        // taken for a service.
        services.removeIf([](const QString &name) { return name.isEmpty() || name.startsWith(QLatin1Char('*')); });
        cleanServices(services, {});
    });
}

void NetworkSetupProxy::cleanServices(QStringList services, QStringList failures)
{
    if (services.isEmpty()) {
        reportCleaned(failures.isEmpty(), failures.join(QStringLiteral("; ")));
        return;
    }
    const QString service = services.takeFirst();
    static const QStringList options{QStringLiteral("-setautoproxystate"), QStringLiteral("-setwebproxystate"),
                                     QStringLiteral("-setsecurewebproxystate"),
                                     QStringLiteral("-setsocksfirewallproxystate")};
    // Shared by the four callbacks, which may finish in any order: pending falls from 4 to 0, and
    // the last one starts the next service. A failure is only noted, so the remaining services
    // still get their turn.
    auto pending = std::make_shared<qsizetype>(options.size());
    auto failed = std::make_shared<QStringList>(failures);
    for (const QString &option : options) {
        runCommand(this, kNetworkSetup, {option, service, QStringLiteral("off")},
                   [this, pending, services, failed, option, service](const CommandResult &r) {
                       if (!r.ok())
                           failed->append(QStringLiteral("networksetup %1 %2 off failed").arg(option, service));
                       if (--*pending == 0)
                           cleanServices(services, *failed);
                   });
    }
}
