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

std::string applyRules(std::uint32_t uid, std::uint32_t coreGid, std::uint16_t tcpPort,
                       std::uint16_t dnsPort)
{
    const std::string table(kTable);
    const std::string skip = "\t\tmeta skuid != " + std::to_string(uid) + " return\n"
        "\t\tmeta skgid " + std::to_string(coreGid) + " return\n"
        "\t\tip daddr 127.0.0.0/8 return\n"
        "\t\tip6 daddr ::1 return\n";
    const std::string privateDestinations =
        "\t\tip daddr { 0.0.0.0/8, 10.0.0.0/8, 100.64.0.0/10, 169.254.0.0/16, 172.16.0.0/12, "
        "192.168.0.0/16, 224.0.0.0/4, 240.0.0.0/4, 255.255.255.255 } return\n"
        "\t\tip6 daddr { fc00::/7, fe80::/10, ff00::/8 } return\n";
    // Creating the table first makes the delete succeed when there was none: one atomic swap.
    return "table " + table + "\n"
        "delete table " + table + "\n"
        "table " + table + " {\n"
        "\tchain redirect_output {\n"
        "\t\ttype nat hook output priority -100; policy accept;\n"
        + skip +
        // Local output is redirected to 127.0.0.1 or ::1, where the core listens on both.
        "\t\tmeta l4proto { tcp, udp } th dport 53 redirect to :" + std::to_string(dnsPort) + "\n"
        + privateDestinations +
        "\t\tmeta nfproto ipv4 meta l4proto tcp redirect to :" + std::to_string(tcpPort) + "\n"
        "\t}\n"
        // The core's followRedirect reads only IPv4 original destinations. Refusing IPv6 sends
        // programs to IPv4: a reset fails connect() at once (ECONNREFUSED), where dropping made
        // them hang and an ICMPv6 error only took effect when the SYN was sent again, a second on.
        "\tchain refuse_ipv6_output {\n"
        "\t\ttype filter hook output priority 0; policy accept;\n"
        + skip + privateDestinations +
        "\t\tmeta nfproto ipv6 meta l4proto tcp ct state new "
        "reject with tcp reset\n"
        "\t}\n"
        "}\n";
}

std::string removeRules()
{
    const std::string table(kTable);
    return "table " + table + "\ndelete table " + table + "\n";
}

} // namespace vorlune::transparent
