#pragma once

#include <QByteArray>
#include <QFile>

// A field of /proc/self/status, such as "VmHWM" (peak resident memory); "?" when absent.
inline QByteArray status_field(const QByteArray &name)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return "?";
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(name + ':')) return line.mid(name.size() + 1).trimmed();
    return "?";
}
