// The service's raw answer body → the envelope every screen reads.
#include "fuzz_common.h"

VORLUNE_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QString error;
    const auto envelope = ApiWrapper::responseWrapper(QUrl(QStringLiteral("http://127.0.0.1/ssr/x")),
                                                      fuzzBytes(data, size), &error);
    if (envelope) {
        (void)envelope->dataText();
        for (const QJsonValue &v : envelope->dataList)
            (void)jsonToText(v);
    }
    return 0;
}
