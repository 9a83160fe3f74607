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

/// Makes the drop's two reads and checks what each came to (outcomes as int, as a test's data
/// table holds them), their text, and that both together kept to the bound. A read that ran out
/// of time where the row expects an answer is the right outcome on a desktop too slow to answer
/// within the bound, as a loaded machine makes it: the drop is made again, three times at most,
/// before the row judges it. Any other outcome is judged at once.
inline void DropAndCheck(int first, int second, const QString& text)
{
    const auto unanswered = static_cast<int>(ClipboardOutcome::Unanswered);
    const bool expectsAnswer = first != unanswered || second != unanswered;
    DropReads drop;
    for (int attempt = 1;; ++attempt) {
        drop = Drop();
        qInfo("the drop's two reads took %lld ms", drop.tookMs);
        QVERIFY2(drop.tookMs < DropLimitMs, "a read waited past the drop's bound");
        const bool ranOut = static_cast<int>(drop.first.outcome) == unanswered ||
                            static_cast<int>(drop.second.outcome) == unanswered;
        if (!expectsAnswer || !ranOut || attempt == 3)
            break;
        qInfo("the desktop did not answer within the bound; the drop is made again");
    }
    QCOMPARE(static_cast<int>(drop.first.outcome), first);
    QCOMPARE(drop.first.text, text);
    QCOMPARE(static_cast<int>(drop.second.outcome), second);
    QCOMPARE(drop.second.text, text);
}

} // namespace quillon::test
