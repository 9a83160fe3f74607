/*
 * Checks AppendBody, the callback that copies each piece of a transfer into a FetchState, with no
 * network involved. A fresh FetchState owns one block of Step bytes. Each call adds size times
 * count bytes. The tables expect the buffer to grow only when a piece would run past Capacity, and
 * expect a refusal (return 0) once the total would pass MaxBody or the product wraps. The growth
 * rows give the Capacity after every piece, worked out by hand, and also check that growing keeps
 * earlier bytes in order.
 */
#include "lookup/detail/FetchDetail.h"

#include <QtTest>
#include <cstring>
#include <limits>
#include <vector>

using namespace quillon;

namespace {

// The tests also compare Capacity against the literal 524288, so this constant and the first block
// must stay equal.
constexpr qint64 Step = 524288; // the first block, and what every growth adds beyond the piece
// 64 MiB. A total of exactly MaxBody is expected to be taken, and MaxBody + 1 to be refused.
constexpr qint64 MaxBody = qint64{64} * 1024 * 1024;

/// Deterministic bytes that differ from piece to piece, so a lost or moved byte shows.
std::vector<char> PieceBytes(qint64 size, int seed)
{
    std::vector<char> bytes(static_cast<std::size_t>(size));
    // Byte i of a piece is (i * 31 + seed * 7) mod 256. For example, byte 2 of piece 1 is (62 + 7)
    // % 256 = 69, so a piece stored at the wrong offset, or twice, would not match.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed) * 7) % 256);
    return bytes;
}

} // namespace

class FetchStateTests : public QObject {
    Q_OBJECT

private slots:
    void startsWithOneBlock();
    void growth_data();
    void growth();
    void bodyLimit_data();
    void bodyLimit();
    void elementSizeTimesCount();
};

void FetchStateTests::startsWithOneBlock()
{
    // A default-constructed state already holds one Step-sized block, so the first small piece
    // needs no allocation.
    const FetchState state;
    QVERIFY(state.Buffer != nullptr);
    QCOMPARE(state.Capacity, 524288);
    QCOMPARE(state.Received, 0);
}

void FetchStateTests::growth_data()
{
    // Capacities after each piece, worked out by hand from the rule: grow to
    // capacity + piece + 524288 only when received + piece passes capacity.
    QTest::addColumn<QList<qint64>>("pieces");
    QTest::addColumn<QList<qint64>>("capacities");

    QTest::newRow("three bytes") << QList<qint64>{3} << QList<qint64>{Step};
    // An empty piece returns 0, which equals piece.size(), so taking and refusing look alike here;
    // only the unchanged Capacity shows that nothing grew.
    QTest::newRow("empty piece") << QList<qint64>{0} << QList<qint64>{Step};
    // Here received + piece equals Capacity exactly. Only going strictly past it grows the buffer,
    // so Capacity stays at Step.
    QTest::newRow("exact fill in one piece") << QList<qint64>{Step} << QList<qint64>{Step};
    QTest::newRow("exact fill in 32 pieces") << QList<qint64>(32, 16384) << QList<qint64>(32, Step);
    QTest::newRow("one byte past the fill")
        << QList<qint64>{Step, 1} << QList<qint64>{Step, Step + 1 + Step};
    // 520000 fits in the first block. Then 520000 + 16384 = 536384 passes 524288, so Capacity
    // becomes 524288 + 16384 + 524288 = 1064960.
    QTest::newRow("520000 then 16384: one growth")
        << QList<qint64>{520000, 16384} << QList<qint64>{Step, 1064960};
    // After 1 byte, 1 + 524288 = 524289 passes Step, so Capacity becomes Step + Step + Step.
    // Received (1) never enters that sum.
    QTest::newRow("growth adds to capacity, not to received")
        << QList<qint64>{1, Step} << QList<qint64>{Step, 3 * Step};
    QTest::newRow("one piece larger than the block")
        << QList<qint64>{600000} << QList<qint64>{Step + 600000 + Step};
    // The third piece brings Received to 2 * Step + 1, which equals Capacity, so there is no
    // second growth.
    QTest::newRow("exact fill after a growth")
        << QList<qint64>{Step, 1, Step} << QList<qint64>{Step, 2 * Step + 1, 2 * Step + 1};
    QTest::newRow("second growth")
        << QList<qint64>{Step, 1, Step, 1}
        << QList<qint64>{Step, 2 * Step + 1, 2 * Step + 1, (2 * Step + 1) + 1 + Step};
}

void FetchStateTests::growth()
{
    QFETCH(QList<qint64>, pieces);
    QFETCH(QList<qint64>, capacities);

    FetchState state;
    std::vector<char> expected;
    for (int i = 0; i < pieces.size(); ++i) {
        std::vector<char> piece = PieceBytes(pieces[i], i);
        // The callback multiplies element size by count, as libcurl's write callback does. A full
        // count back means the piece was taken.
        QCOMPARE(AppendBody(piece.data(), 1, piece.size(), &state), piece.size());
        expected.insert(expected.end(), piece.begin(), piece.end());
        QCOMPARE(state.Capacity, capacities[i]);
        QCOMPARE(state.Received, static_cast<qint64>(expected.size()));
    }
    // Growing keeps what came before.
    QVERIFY(expected.empty() ||
            std::memcmp(state.Buffer.get(), expected.data(), expected.size()) == 0);
}

void FetchStateTests::bodyLimit_data()
{
    QTest::addColumn<QList<qint64>>("pieces");
    QTest::addColumn<bool>("lastTaken");
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("capacity");

    // One piece of MaxBody passes the first block, so Capacity grows to Step + MaxBody + Step. The
    // piece is still taken because the total equals the limit.
    QTest::newRow("64 MiB in one piece")
        << QList<qint64>{MaxBody} << true << MaxBody << Step + MaxBody + Step;
    // The refusal comes before any growth: Received stays 0 and Capacity stays at the first block.
    QTest::newRow("one byte more in one piece")
        << QList<qint64>{MaxBody + 1} << false << 0LL << Step;
    // The second piece is refused, but the first stays stored, with the Capacity its growth left.
    QTest::newRow("one byte beyond 64 MiB")
        << QList<qint64>{MaxBody, 1} << false << MaxBody << Step + MaxBody + Step;
    // The first piece grows the buffer to Step + (MaxBody - 10) + Step. The 10 bytes then fit
    // without growing and bring the total to exactly MaxBody.
    QTest::newRow("64 MiB in two pieces")
        << QList<qint64>{MaxBody - 10, 10} << true << MaxBody << Step + (MaxBody - 10) + Step;
}

void FetchStateTests::bodyLimit()
{
    QFETCH(QList<qint64>, pieces);
    QFETCH(bool, lastTaken);
    QFETCH(qint64, received);
    QFETCH(qint64, capacity);

    // One source long enough for the largest row (MaxBody + 1 bytes). It is static so the 64 MiB
    // is built once for all rows.
    static const std::vector<char> source(static_cast<std::size_t>(MaxBody + 1), 'x');
    FetchState state;
    for (int i = 0; i < pieces.size(); ++i) {
        const auto n = static_cast<std::size_t>(pieces[i]);
        const bool last = i == pieces.size() - 1;
        const std::size_t expected = (!last || lastTaken) ? n : 0; // 0 makes libcurl abort
        QCOMPARE(AppendBody(const_cast<char*>(source.data()), 1, n, &state), expected);
    }
    QCOMPARE(state.Received, received);
    QCOMPARE(state.Capacity, capacity);
}

void FetchStateTests::elementSizeTimesCount()
{
    FetchState state;
    char data[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    // Size 2 times count 3 gives 6 bytes. The return counts bytes, not elements.
    QCOMPARE(AppendBody(data, 2, 3, &state), std::size_t{6});
    QCOMPARE(state.Received, 6);
    QVERIFY(std::memcmp(state.Buffer.get(), "abcdef", 6) == 0);
    // A product that wraps around must be refused, not taken as a small piece.
    const std::size_t half = std::numeric_limits<std::size_t>::max() / 2 + 1;
    // half * 2 is 2 to the width of size_t, which wraps to 0 in size_t arithmetic. The call must
    // return 0 and leave Received and Capacity as they were.
    QCOMPARE(AppendBody(data, half, 2, &state), std::size_t{0});
    QCOMPARE(state.Received, 6);
    QCOMPARE(state.Capacity, 524288);
}

QTEST_GUILESS_MAIN(FetchStateTests)
#include "FetchStateTest.moc"
