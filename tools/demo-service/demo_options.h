#pragma once

#include <QString>

class QCommandLineParser;

// Everything the demo service can be told at start; tests fill it directly.
struct DemoOptions
{
    quint16 port = 18199;
    QString latestVersion = QStringLiteral("1.0.3");
    QString userEmail = QStringLiteral("demo@vorlune.test");
    QString userPassword = QStringLiteral("demo123");
    int userDays = 28;
    // The device the seeded user may reset its password from: this machine, where the client
    // runs beside the demo service.
    QString userDevice = defaultDevice();
    // The OS user the seeded user belongs to: only a client of that user may reset its password.
    uint userUid = defaultUid();
    QString adminEmail = QStringLiteral("admin@vorlune.test");
    QString adminPassword = QStringLiteral("admin123");
    QString resetPassword = defaultResetPassword();
    int codeTtlSeconds = 10 * 60;
    int codeIntervalSeconds = 60; // before the same address gets another code
    int tokenTtlSeconds = 7 * 24 * 60 * 60;
    int requestTimeoutSeconds = 30; // to send one whole request, or to start the next
    quint16 socksPort = 10808;
    int extraLines = 0; // beyond the nine seeded lines
    // A SOCKS server the lines' "proxy" outbound goes to (e.g. a V2Ray core elsewhere acting as
    // the line's server); empty: the core connects directly, as a stand-in line would.
    QString lineServerHost;
    quint16 lineServerPort = 0;

    // The client is built with the same value, so a reset password it announces works here.
    static QString defaultResetPassword();
    static QString defaultDevice();
    static uint defaultUid();

    static void addTo(QCommandLineParser &parser);
    // Reads the options addTo() declared; on a bad value returns false with a message.
    bool readFrom(const QCommandLineParser &parser, QString *error);
};
