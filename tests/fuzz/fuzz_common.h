#pragma once
// What every fuzz target shares: one application object, a silent log, dialogs answered at once
// and no browser, so a run exercises the whole path of an answer and keeps nothing.
#include "shared/dialogs.h"
#include "service/http/http_wrapper.h"
#include "base/log.h"
#include "shared/url_launcher.h"

#include <QCoreApplication>
#include <QString>

#include <cstddef>
#include <cstdint>

inline void fuzzSetUp()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    Log::setSink([](const QString &) {});
    UrlLauncher::setOpener([](const QUrl &) { return true; });
    QObject::connect(&Dialogs::instance(), &Dialogs::requested, &app,
                     [](int id) { Dialogs::instance().respond(id, 1); });
}

inline QByteArray fuzzBytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The envelope the client makes of an answer body; a body it refuses is a transport failure.
inline BaseResponse fuzzEnvelope(const uint8_t *data, size_t size)
{
    QString error;
    const auto envelope = ApiWrapper::responseWrapper(QUrl(QStringLiteral("http://127.0.0.1/ssr/x")),
                                                      fuzzBytes(data, size), &error);
    return envelope ? *envelope : ApiWrapper::errorWrapper(ApiWrapper::Failure::Other);
}

#define VORLUNE_FUZZ_INIT                                                                          \
    extern "C" int LLVMFuzzerInitialize(int *, char ***)                                           \
    {                                                                                              \
        fuzzSetUp();                                                                               \
        return 0;                                                                                  \
    }
