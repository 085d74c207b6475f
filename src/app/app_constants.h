#pragma once
#include <QColor>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// Build-time constants and asset addresses for the screens.
class AppConstants : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Constants)
    QML_SINGLETON
    Q_PROPERTY(QColor kYellowColor READ yellow CONSTANT)
    Q_PROPERTY(QColor kGrayColor READ gray CONSTANT)
    Q_PROPERTY(QColor kDarkSurfaceColor READ darkSurface CONSTANT)
    Q_PROPERTY(QString kAppVersion READ appVersion CONSTANT)
    Q_PROPERTY(QString kWebsiteUrl READ websiteUrl CONSTANT)
public:
    using QObject::QObject;
    static QColor yellow();
    static QColor gray();
    static QColor darkSurface();
    static QString appVersion();
    static QString websiteUrl();
    // A file URL for an asset key such as "assets/map.png".
    Q_INVOKABLE static QUrl assetUrl(const QString &key);
    Q_INVOKABLE static bool assetExists(const QString &key);
};
