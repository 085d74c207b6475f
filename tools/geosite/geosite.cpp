/*
 * Parses rule text into domains and writes entries in protobuf wire format by hand. Encoding works
 * from the innermost message outwards, because a length-delimited field states its payload's size
 * before the payload.
 */
#include "geosite.h"

#include <QRegularExpression>

namespace GeoSite {

namespace {

// Seven bits per byte, lowest group first, with the high bit set on all but the last: 300 becomes
// AC 02. Zero still takes one byte.
void putVarint(QByteArray &out, quint64 value)
{
    while (value >= 0x80) {
        out.append(char((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.append(char(value));
}

// Length-delimited field (wire type 2).
void putBytes(QByteArray &out, int field, const QByteArray &bytes)
{
    // The tag is the field number above three bits of wire type: field 2 gives 0x12.
    putVarint(out, quint64(field) << 3 | 2);
    putVarint(out, quint64(bytes.size()));
    out.append(bytes);
}

QByteArray encodeDomain(const Domain &domain)
{
    QByteArray out;
    // proto3 leaves a zero enum out.
    if (domain.type != Domain::Plain) {
        putVarint(out, 1 << 3 | 0);
        putVarint(out, quint64(domain.type));
    }
    putBytes(out, 2, domain.value.toUtf8());
    return out;
}

}

std::optional<QList<Domain>> parseList(const QString &text, QString *error)
{
    static const QList<std::pair<QString, Domain::Type>> prefixes = {
        {QStringLiteral("domain:"), Domain::RootDomain},
        {QStringLiteral("full:"), Domain::Full},
        {QStringLiteral("regexp:"), Domain::Regex},
        {QStringLiteral("keyword:"), Domain::Plain},
    };
    static const QRegularExpression space(QStringLiteral("\\s"));

    QList<Domain> domains;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // The cut at '#' comes before prefix matching, so even a regexp cannot contain one.
        const QString line = lines[i].section(QLatin1Char('#'), 0, 0).trimmed();
        if (line.isEmpty())
            continue;
        Domain domain{Domain::RootDomain, line};
        for (const auto &[prefix, type] : prefixes) {
            if (line.startsWith(prefix)) {
                domain = {type, line.mid(prefix.size())};
                break;
            }
        }
        // A colon left in a root domain means a prefix missing from the table, as in "ful:a.com";
        // the other types may contain colons.
        const bool unknownPrefix = domain.type == Domain::RootDomain && domain.value.contains(QLatin1Char(':'));
        if (domain.value.isEmpty() || unknownPrefix || domain.value.contains(space)) {
            *error = QStringLiteral("line %1: cannot read \"%2\"").arg(i + 1).arg(line);
            return std::nullopt;
        }
        domains.append(domain);
    }
    return domains;
}

QByteArray encode(const QList<Entry> &entries)
{
    QByteArray list;
    for (const Entry &entry : entries) {
        QByteArray site;
        putBytes(site, 1, entry.countryCode.toUtf8());
        for (const Domain &domain : entry.domains)
            putBytes(site, 2, encodeDomain(domain));
        // Each entry repeats field 1 with its own tag, so order is kept and no entries give empty
        // output.
        putBytes(list, 1, site);
    }
    return list;
}

}
