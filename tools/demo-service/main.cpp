/*
 * Turns the command line into options, binds the service and runs the event loop; unreadable
 * options exit with 2 and a failed bind with 1.
 */
#include "demo_options.h"
#include "demo_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Comes before the service, whose timer and sockets need an application object, and so
    // outlives it.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vorlune-demo-service"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.3"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Stand-in for the VorluneVPN service on 127.0.0.1, API under /ssr, state in memory.\n"
        "Sign-up codes are printed here instead of being mailed."));
    parser.addHelpOption();
    parser.addVersionOption();
    DemoOptions::addTo(parser);
    // Exits by itself on --help, --version or an unknown option.
    parser.process(app);

    DemoOptions options;
    QString error;
    if (!options.readFrom(parser, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    DemoService service(options);
    if (!service.listen(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return app.exec();
}
