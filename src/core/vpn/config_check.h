#pragma once
#include <QString>
#include <optional>

// The service's V2Ray configuration is run as it is, but an inbound that listens beyond this
// machine would be an open proxy for the whole network, without a password.
namespace ConfigCheck {

struct Refusal
{
    QString notice; // for the user
    QString detail; // for the log
};

// Nothing when the text is a JSON object whose inbounds all listen on loopback addresses.
std::optional<Refusal> check(const QString &config);

}
