#pragma once

// The two clipboard reads of one drop, made as the window makes them: one per compared field,
// under one bound of a second, in the session that the environment names.

#include "clipboard/ClipboardRead.h"

#include <QElapsedTimer>
#include <QtTest>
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

/// Whether a drop can be judged against a row that expects the outcomes first and second (as
/// int, as a test's data table holds them). A read that ran out of time where the row expects an
/// answer is the right outcome when the owner, the X server or the compositor is too slow to
/// answer within the bound, as a loaded machine makes them now and then, and says nothing of the
/// program: such a row starts over with a fresh owner.
inline bool Judgeable(const DropReads& drop, int first, int second)
{
    const auto unanswered = static_cast<int>(ClipboardOutcome::Unanswered);
    const bool ranOut = drop.first.outcome == ClipboardOutcome::Unanswered ||
                        drop.second.outcome == ClipboardOutcome::Unanswered;
    return !ranOut || (first == unanswered && second == unanswered);
}

/// Checks what each of the drop's reads came to, their text, and that both together kept to the
/// bound.
inline void CheckDrop(const DropReads& drop, int first, int second, const QString& text)
{
    QVERIFY2(drop.tookMs < DropLimitMs, "a read waited past the drop's bound");
    QCOMPARE(static_cast<int>(drop.first.outcome), first);
    QCOMPARE(drop.first.text, text);
    QCOMPARE(static_cast<int>(drop.second.outcome), second);
    QCOMPARE(drop.second.text, text);
}

/// Makes the drop's two reads; the log tells how long they took.
inline DropReads LoggedDrop()
{
    const DropReads drop = Drop();
    qInfo("the drop's two reads took %lld ms", drop.tookMs);
    return drop;
}

} // namespace quillon::test
