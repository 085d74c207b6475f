#include "transparent_table.h"

#include <limits>

namespace vorlune::transparent {

std::optional<std::uint64_t> parseDecimal(std::string_view text, std::uint64_t max)
{
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const std::uint64_t digit = std::uint64_t(c - '0');
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::uint16_t> parsePort(std::string_view text)
{
    const auto value = parseDecimal(text, 65535);
    if (!value || *value == 0)
        return std::nullopt;
    return std::uint16_t(*value);
}

std::optional<std::uint32_t> parseId(std::string_view text)
{
    // (uid_t)-1 means "no change" to the set*id calls: never a real user.
    const auto value = parseDecimal(text, std::numeric_limits<std::uint32_t>::max() - 1);
    if (!value)
        return std::nullopt;
    return std::uint32_t(*value);
}

namespace {

std::string rules(std::uint32_t uid, std::uint32_t coreGid, std::uint16_t tcpPort, std::uint16_t dnsPort,
                  bool open)
{
    const std::string table = tableName(uid);
    const std::string tcp = std::to_string(tcpPort), dns = std::to_string(dnsPort);
    // A positive match: packets of kernel sockets (NFS, CIFS) have no owner and match nothing,
    // where "skuid != uid return" let them fall through into this user's core.
    const std::string users = "\t\tmeta skuid " + std::to_string(uid) + " meta skgid != "
        + std::to_string(coreGid) + " jump ";
    const std::string stayHere =
        "\t\tip daddr { 0.0.0.0/8, 10.0.0.0/8, 100.64.0.0/10, 127.0.0.0/8, 169.254.0.0/16, "
        "172.16.0.0/12, 192.168.0.0/16, 224.0.0.0/4, 240.0.0.0/4, 255.255.255.255 } return\n"
        "\t\tip6 daddr { ::1, fc00::/7, fe80::/10, ff00::/8 } return\n";
    // Open: DNS first, since a query to a local stub resolver (127.0.0.53) would otherwise
    // pass and the stub, another user, would send it on directly. Redirected to 127.0.0.1 or
    // ::1, where the core listens on both.
    const std::string redirect = !open ? std::string() :
        "\tchain output_nat {\n"
        "\t\ttype nat hook output priority -100; policy accept;\n"
        + users + "user_redirect\n"
        "\t}\n"
        "\tchain user_redirect {\n"
        "\t\tmeta l4proto { tcp, udp } th dport 53 redirect to :" + dns + "\n"
        + stayHere +
        "\t\tmeta nfproto ipv4 meta l4proto tcp redirect to :" + tcp + "\n"
        "\t}\n";
    // What cannot go through the line is refused rather than sent around it: open, IPv6 TCP
    // (the core's followRedirect reads only IPv4 original destinations; a reset fails the
    // connect() at once and programs move to IPv4) and QUIC (browsers move to TCP); closed,
    // while there is no core to go through, all TCP and UDP, DNS to anywhere first. A reset or
    // an ICMP error fails the program at once, where dropping would keep it waiting.
    const std::string refuse = open ?
        stayHere +
        "\t\tmeta nfproto ipv6 meta l4proto tcp ct state new reject with tcp reset\n"
        "\t\tudp dport 443 reject\n" :
        "\t\ttcp dport 53 reject with tcp reset\n"
        "\t\tudp dport 53 reject\n"
        + stayHere +
        "\t\tmeta l4proto tcp reject with tcp reset\n"
        "\t\tmeta l4proto udp reject\n";
    // Creating the table first makes the delete succeed when there was none: one atomic swap.
    return "table " + table + "\n"
        "delete table " + table + "\n"
        "table " + table + " {\n"
        + redirect +
        "\tchain output_filter {\n"
        "\t\ttype filter hook output priority 0; policy accept;\n"
        + users + "user_refuse\n"
        "\t}\n"
        "\tchain user_refuse {\n"
        + refuse +
        "\t}\n"
        // Only what the table redirected may reach the transparent ports: a connection made to
        // them directly would have the core follow it to itself, over and over.
        "\tchain input_filter {\n"
        "\t\ttype filter hook input priority 0; policy accept;\n"
        "\t\ttcp dport { " + tcp + ", " + dns + " } ct status & dnat == 0 reject with tcp reset\n"
        "\t\tudp dport " + dns + " ct status & dnat == 0 reject\n"
        "\t}\n"
        "}\n";
}

} // namespace

std::string applyRules(std::uint32_t uid, std::uint32_t coreGid, std::uint16_t tcpPort,
                       std::uint16_t dnsPort)
{
    return rules(uid, coreGid, tcpPort, dnsPort, true);
}

std::string closedRules(std::uint32_t uid, std::uint32_t coreGid, std::uint16_t tcpPort,
                        std::uint16_t dnsPort)
{
    return rules(uid, coreGid, tcpPort, dnsPort, false);
}

std::string removeRules(std::uint32_t uid)
{
    const std::string table = tableName(uid);
    return "table " + table + "\ndelete table " + table + "\n";
}

} // namespace vorlune::transparent
