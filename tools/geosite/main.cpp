// vorlune-geosite OUTPUT LIST...
// Writes V2Ray's geosite.dat; each LIST file becomes one entry named by its base name
// in upper case (cn.txt -> "CN", found by "geosite:cn").
#include "geosite.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        err << "usage: vorlune-geosite OUTPUT LIST...\n";
        return 2;
    }

    QList<GeoSite::Entry> entries;
    for (const QString &listPath : args.mid(1)) {
        QFile file(listPath);
        if (!file.open(QIODevice::ReadOnly)) {
            err << listPath << ": " << file.errorString() << '\n';
            return 1;
        }
        QString error;
        const auto domains = GeoSite::parseList(QString::fromUtf8(file.readAll()), &error);
        if (!domains) {
            err << listPath << ": " << error << '\n';
            return 1;
        }
        entries.append({QFileInfo(listPath).completeBaseName().toUpper(), *domains});
    }

    QSaveFile out(args.first());
    if (!out.open(QIODevice::WriteOnly) || out.write(GeoSite::encode(entries)) < 0 || !out.commit()) {
        err << args.first() << ": " << out.errorString() << '\n';
        return 1;
    }
    return 0;
}
