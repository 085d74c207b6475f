/*
 * Backs the QML constants singleton: compiled-in values become Qt types, and both asset methods go
 * through Assets::path, so the address and the existence check agree on the file.
 */
#include "app_constants.h"
#include "base/constants.h"
#include "shared/app_colours.h"
#include "vorlune_config.h"
#include "core_process/assets.h"

#include <QFileInfo>

// fromRgba keeps the alpha byte; QColor's constructor from a QRgb would ignore it.
QColor AppConstants::yellow() { return QColor::fromRgba(kYellowColor); }
QColor AppConstants::gray() { return QColor::fromRgba(kGrayColor); }
QColor AppConstants::darkSurface() { return QColor::fromRgba(kDarkSurfaceColor); }
QString AppConstants::appVersion() { return QString::fromLatin1(kAppVersion); }
QString AppConstants::websiteUrl() { return QString::fromUtf8(kWebsiteUrl); }

QUrl AppConstants::assetUrl(const QString &key)
{
    return QUrl::fromLocalFile(Assets::path(key));
}

bool AppConstants::assetExists(const QString &key)
{
    return QFileInfo::exists(Assets::path(key));
}
