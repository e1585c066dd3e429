#include "download/console.h"

#include <QByteArray>
#include <cstdio>
#include <utility>

#include "tree/names.h"

namespace {

std::function<void(const QString &)> &sink()
{
    static std::function<void(const QString &)> current;
    return current;
}

}  // namespace

void console_line(const QString &raw)
{
    // Site text must not steer the terminal: no escape sequences, no hidden reordering.
    const QString text = shown_text(raw);
    if (sink()) {
        sink()(text);
        return;
    }
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

void set_console_sink(std::function<void(const QString &)> s) { sink() = std::move(s); }
