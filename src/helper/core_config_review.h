// What the core launcher lets the core run with: a configuration read once, reviewed, and
// handed over exactly as reviewed. With CAP_NET_ADMIN the core could mark its sockets (past
// other programs' policy routing) or make any of them transparent (a connection sent from any
// address), so only one use of it passes: TPROXY on a dokodemo-door inbound listening on
// loopback, which is what the transparent mode adds.
#pragma once

#include <QByteArray>
#include <QString>

namespace vorlune::transparent {

struct ReviewedConfig {
    QByteArray config;   // what the core reads, empty when refused
    QString refusal;     // why, when refused
    bool tproxy = false; // an inbound takes TPROXY: the core needs CAP_NET_ADMIN
};

// The core reads keys regardless of case (Unicode folding included), so keys are compared
// folded, and an object naming one key twice that way is refused.
ReviewedConfig reviewCoreConfig(const QByteArray &json);

} // namespace vorlune::transparent
