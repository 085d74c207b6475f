#pragma once
#include <QString>
#include <optional>

// The service's V2Ray configuration is run as it is, but an inbound that listens beyond this
// machine would be an open proxy for the whole network, without a password. It is read as the
// core reads it: Go's JSON decoder matches keys regardless of case, the last matching key wins.
namespace ConfigCheck {

struct Refusal
{
    QString notice; // for the user
    QString detail; // for the log
};

// Nothing when the text is a JSON object whose inbounds all listen on loopback addresses and
// none of whose objects holds two keys the core reads as one.
std::optional<Refusal> check(const QString &config);

}
