#pragma once
#include "base/failure.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

// The service's V2Ray configuration, read as the core reads it: Go's JSON decoder matches keys
// regardless of case and the last of two matching keys wins. What would reach beyond this
// machine (an inbound listening on the network, log files wherever the service names, a reverse
// bridge or portal) is moved to loopback or taken out; only what cannot be made safe is refused.
namespace ConfigCheck {

using Refusal = Failure;

struct Reviewed
{
    QString config;      // the text to run: exactly the text received when nothing changed
    QStringList changes; // one log line per change, empty when untouched
};

std::variant<Refusal, Reviewed> review(const QString &config);

// The key of `object` the core reads as `name` (reviewed configurations hold no two such keys).
std::optional<QString> keyFor(const QJsonObject &object, const QString &name);

}
