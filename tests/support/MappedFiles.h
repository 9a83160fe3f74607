#pragma once

// Which files a process has mapped, as the kernel lists them in /proc/PID/maps.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace quillon::test {

/// True when a mapping of process pid (0: this process) names a file whose path contains part.
inline bool MapsContain(const QByteArray& part, qint64 pid = 0)
{
    QFile maps(pid == 0 ? QStringLiteral("/proc/self/maps")
                        : QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains(part);
}

} // namespace quillon::test
