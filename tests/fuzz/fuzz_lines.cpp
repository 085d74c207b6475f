// A lines answer → line records.
#include "entity/server_entity.h"
#include "fuzz_common.h"

#include <QJsonArray>
#include <QJsonDocument>

VORLUNE_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument doc = QJsonDocument::fromJson(fuzzBytes(data, size));
    // Array elements are passed on as whatever JSON value they are, objects or not. Text that does
    // not parse gives a null document, which takes neither branch.
    QString problem;
    if (doc.isArray()) {
        for (const QJsonValue &line : doc.array())
            (void)ServerEntity::fromLine(line, &problem);
    } else if (doc.isObject()) {
        (void)ServerEntity::fromLine(doc.object(), &problem);
    }
    return 0;
}
