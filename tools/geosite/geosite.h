#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// V2Ray's domain-list data file ("geosite.dat"): a protobuf GeoSiteList.
namespace GeoSite {

struct Domain {
    // Values of V2Ray's Domain.Type.
    enum Type { Plain = 0, Regex = 1, RootDomain = 2, Full = 3 };
    Type type = RootDomain;
    QString value;
    bool operator==(const Domain &) const = default;
};

struct Entry {
    QString countryCode;
    QList<Domain> domains;
};

// One rule per line: "domain:", "full:", "regexp:", "keyword:" or a bare domain (same as "domain:").
// '#' starts a comment. Returns nothing and sets *error on a line it does not understand.
std::optional<QList<Domain>> parseList(const QString &text, QString *error);

QByteArray encode(const QList<Entry> &entries);

}
