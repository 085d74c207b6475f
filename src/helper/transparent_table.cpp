#include "transparent_table.h"

#include <cstdio>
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

std::optional<std::uint32_t> markOf(std::uint32_t uid)
{
    // A byte of its own above the uid: marks others use (0x4000, 0xca6c, 0x80000...) never clash.
    if (uid > kLargestMarkedUid)
        return std::nullopt;
    return 0x7f000000u | uid;
}

namespace {

std::string hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

std::vector<std::vector<std::string>> routes(std::uint32_t uid, bool add)
{
    const auto mark = markOf(uid);
    if (!mark)
        return {};
    std::vector<std::vector<std::string>> commands;
    const std::string table = std::to_string(kRouteTable);
    for (const char *family : {"-4", "-6"}) {
        commands.push_back({family, "rule", add ? "add" : "del", "fwmark", hex(*mark), "lookup", table,
                            "priority", std::to_string(kRulePriority)});
        if (add)
            commands.push_back({family, "route", "replace", "local", "default", "dev", "lo", "table", table});
    }
    return commands;
}

std::string rules(const Table &t, bool open)
{
    const std::string table = tableName(t.uid);
    const std::string tcp = std::to_string(t.tcpPort), dns = std::to_string(t.dnsPort);
    const auto mark = t.tproxy ? markOf(t.uid) : std::nullopt;
    const std::string marked = mark ? hex(*mark) : std::string();
    // A positive match: packets of kernel sockets (NFS, CIFS) have no owner and match nothing,
    // where "skuid != uid return" let them fall through into this user's core.
    const std::string users = "\t\tmeta skuid " + std::to_string(t.uid) + " meta skgid != "
        + std::to_string(t.coreGid) + " jump ";
    const std::string stayHere =
        "\t\tip daddr { 0.0.0.0/8, 10.0.0.0/8, 100.64.0.0/10, 127.0.0.0/8, 169.254.0.0/16, "
        "172.16.0.0/12, 192.168.0.0/16, 224.0.0.0/4, 240.0.0.0/4, 255.255.255.255 } return\n"
        "\t\tip6 daddr { ::1, fc00::/7, fe80::/10, ff00::/8 } return\n";
    // Open: DNS first, since a query to a local stub resolver (127.0.0.53) would otherwise
    // pass and the stub, another user, would send it on directly. Redirected to 127.0.0.1 or
    // ::1, where the core listens on both.
    std::string send;
    if (open) {
        send = "\tchain output_nat {\n"
               "\t\ttype nat hook output priority -100; policy accept;\n"
            + users + "user_redirect\n"
               "\t}\n"
               "\tchain user_redirect {\n"
               "\t\tmeta l4proto { tcp, udp } th dport 53 redirect to :" + dns + "\n";
        if (!mark)
            send += stayHere + "\t\tmeta nfproto ipv4 meta l4proto tcp redirect to :" + tcp + "\n";
        send += "\t}\n";
    }
    // TPROXY: the mark reroutes the packet through the policy route back in over loopback, where
    // it is handed to the core's socket with its destination intact.
    if (open && mark)
        send += "\tchain output_route {\n"
                "\t\ttype route hook output priority mangle; policy accept;\n"
            + users + "user_mark\n"
                "\t}\n"
                "\tchain user_mark {\n"
                "\t\tmeta l4proto { tcp, udp } th dport 53 return\n"
            + stayHere +
                "\t\tmeta l4proto { tcp, udp } meta mark set " + marked + "\n"
                "\t}\n"
                "\tchain prerouting_tproxy {\n"
                "\t\ttype filter hook prerouting priority mangle; policy accept;\n"
                "\t\tiifname \"lo\" meta mark " + marked + " meta l4proto { tcp, udp } tproxy to :" + tcp + " accept\n"
                "\t}\n";
    // A marked packet that the policy route did not take back in (its rule is gone) is dropped,
    // never sent around the line. Only here is the route final: the output hook's chains all
    // see the interface of the route before the mark.
    if (open && mark)
        send += "\tchain postrouting_guard {\n"
                "\t\ttype filter hook postrouting priority 0; policy accept;\n"
                "\t\tmeta mark " + marked + " oifname != \"lo\" drop\n"
                "\t}\n";
    // What cannot go through the line is refused rather than sent around it: open without
    // TPROXY, IPv6 TCP (the core's followRedirect reads only IPv4 original destinations; a reset
    // fails the connect() at once and programs move to IPv4) and QUIC (browsers move to TCP);
    // closed, while there is no core to go through, all TCP and UDP, DNS to anywhere first. A
    // reset or an ICMP error fails the program at once, where dropping would keep it waiting.
    // Open with TPROXY, the core takes everything.
    std::string refuse;
    if (open && mark)
        refuse = {};
    else if (open)
        refuse = stayHere
            + "\t\tmeta nfproto ipv6 meta l4proto tcp ct state new reject with tcp reset\n"
              "\t\tudp dport 443 reject\n";
    else
        refuse = "\t\ttcp dport 53 reject with tcp reset\n"
                 "\t\tudp dport 53 reject\n"
            + stayHere +
                 "\t\tmeta l4proto tcp reject with tcp reset\n"
                 "\t\tmeta l4proto udp reject\n";
    // Only what the table sent may reach the transparent ports: a connection made to them
    // directly would have the core follow it to itself, over and over. What TPROXY hands over
    // keeps its own port and carries the mark.
    const std::string unmarked = mark ? "meta mark != " + marked + " " : std::string();
    std::string guard = "\t\t" + unmarked + "tcp dport { " + tcp + ", " + dns
        + " } ct status & dnat == 0 reject with tcp reset\n"
          "\t\tudp dport " + dns + " ct status & dnat == 0 reject\n";
    if (mark)
        guard += "\t\t" + unmarked + "udp dport " + tcp + " reject\n";
    // Creating the table first makes the delete succeed when there was none: one atomic swap.
    return "table " + table + "\n"
        "delete table " + table + "\n"
        "table " + table + " {\n"
        + send +
        "\tchain output_filter {\n"
        "\t\ttype filter hook output priority 0; policy accept;\n"
        + users + "user_refuse\n"
        "\t}\n"
        "\tchain user_refuse {\n"
        + refuse +
        "\t}\n"
        "\tchain input_filter {\n"
        "\t\ttype filter hook input priority 0; policy accept;\n"
        + guard +
        "\t}\n"
        "}\n";
}

} // namespace

std::vector<std::vector<std::string>> addRoutes(std::uint32_t uid)
{
    return routes(uid, true);
}

std::vector<std::vector<std::string>> deleteRoutes(std::uint32_t uid)
{
    return routes(uid, false);
}

std::string applyRules(const Table &table)
{
    return rules(table, true);
}

std::string closedRules(const Table &table)
{
    return rules(table, false);
}

std::string removeRules(std::uint32_t uid)
{
    const std::string table = tableName(uid);
    return "table " + table + "\ndelete table " + table + "\n";
}

} // namespace vorlune::transparent
