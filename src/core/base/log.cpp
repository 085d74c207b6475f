/*
 * Writes each line as UTF-8 to stdout, flushed at once, then passes the same text to the sink, if
 * set.
 */
#include "log.h"

#include <cstdio>

namespace {
Log::Sink &sink()
{
    static Log::Sink s;
    return s;
}
}

void Log::line(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (sink())
        sink()(text);
}

Log::Sink Log::setSink(Sink s)
{
    return std::exchange(sink(), std::move(s));
}
