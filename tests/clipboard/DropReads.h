#pragma once

// The two clipboard reads of one drop, made as the window makes them: one per compared field,
// under one bound of a second, in the session that the environment names.

#include "clipboard/ClipboardRead.h"

#include <QElapsedTimer>
#include <chrono>

namespace quillon::test {

inline constexpr std::chrono::milliseconds DropBound(1000);
// Both reads of a drop, bounded together, with room for a loaded machine. A read that waits
// for the owner as Qt does takes 5 s per request.
inline constexpr qint64 DropLimitMs = 3000;

struct DropReads {
    ClipboardReading first;
    ClipboardReading second;
    qint64 tookMs = 0;
};

inline DropReads Drop()
{
    QElapsedTimer clock;
    clock.start();
    ClipboardReads reads(DropBound);
    DropReads drop;
    drop.first = reads.Read();
    drop.second = reads.Read();
    drop.tookMs = clock.elapsed();
    return drop;
}

} // namespace quillon::test
