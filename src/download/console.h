#pragma once

#include <QString>
#include <functional>

// Progress and notice lines: UTF-8 on standard output, one line each, flushed at once.
void console_line(const QString &text);

// Tests catch the lines here; an empty sink restores standard output.
void set_console_sink(std::function<void(const QString &)> sink);
