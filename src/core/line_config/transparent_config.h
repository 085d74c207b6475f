#pragma once
#include <QString>
#include <QStringList>
#include <optional>

// What the transparent mode adds to a reviewed configuration: a dokodemo-door inbound that takes
// the connections the redirect table sends to 127.0.0.1 and follows them to where they were
// going (with TPROXY, two, on IPv4 and IPv6 loopback, taking TCP and UDP of both families as
// the table hands them over), and two that take DNS queries (IPv4 and IPv6 loopback) to one
// resolver through the line. They get the SOCKS inbound's sniffing, and every routing rule naming the SOCKS inbound
// names them too: redirected traffic is routed as the proxy's own would be.
namespace TransparentConfig {

inline constexpr char kTcpTag[] = "transparent-tcp";
inline constexpr char kTcp6Tag[] = "transparent-tcp6"; // TPROXY only
inline constexpr char kDnsTag[] = "transparent-dns";
inline constexpr char kDns6Tag[] = "transparent-dns6";
// Where their loopback destinations go: never out again, so the core cannot reach itself.
inline constexpr char kBlackholeTag[] = "transparent-blackhole";

struct Inbounds
{
    quint16 socksPort = 0; // which inbound is the SOCKS one
    quint16 tcpPort = 0;
    quint16 dnsPort = 0;
    QString dnsServer; // an IP address
    bool ipv6 = true;  // whether ::1 takes DNS queries (and with TPROXY, the rest) too
    bool tproxy = false;
};

struct Added
{
    QString config;
    QStringList changes; // English log lines
};

// nullopt with *error set when the text is not a configuration to add to.
std::optional<Added> add(const QString &config, const Inbounds &inbounds, QString *error);

}
