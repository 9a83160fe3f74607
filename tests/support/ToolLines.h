#pragma once

// What the tests' tool programs share: one line per step on standard output, each written at
// once, and the time left until a moment, for poll().

#include <QByteArray>
#include <chrono>
#include <cstdio>

namespace quillon::test {

inline void Say(const QByteArray& line)
{
    std::puts(line.constData());
    std::fflush(stdout);
}

inline int MillisecondsUntil(std::chrono::steady_clock::time_point when)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        when - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

} // namespace quillon::test
