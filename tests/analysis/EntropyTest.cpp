/*
 * Checks EstimateEntropy and EntropyText through files written to a temporary directory. The
 * estimate rows pick file sizes on either side of the points where the sampled region changes. The
 * text rows pin the three-decimal format, covering signs, float rounding and a decimal-comma
 * locale. Expected figures come either from exact counts or from ReferenceEntropy over the bytes a
 * row expects to be sampled.
 */
#include "analysis/Entropy.h"
#include "analysis/detail/EntropyDetail.h"

#include "TestFiles.h"

#include <QLocale>
#include <QtTest>
#include <clocale>
#include <cmath>

using namespace quillon;
using quillon::test::PatternBytes;
using quillon::test::WriteFile;

namespace {

// Entropy of the bytes the sample should hold, computed independently of the code under test.
double ReferenceEntropy(const QByteArray& sample)
{
    // Shannon entropy in bits per byte: each distinct value's share p adds -p·log2 p. An empty
    // sample leaves counts empty and gives 0. For 16 bytes of 'a' and 16 of 'b', p is 0.5 twice,
    // giving 1.
    QMap<uchar, double> counts;
    for (const char byte : sample)
        counts[static_cast<uchar>(byte)] += 1;
    double entropy = 0;
    for (const double count : counts) {
        const double p = count / static_cast<double>(sample.size());
        entropy -= p * std::log2(p);
    }
    return entropy;
}

QByteArray Filled(qsizetype size, char value)
{
    return QByteArray(size, value);
}

} // namespace

class EntropyTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void estimate_data();
    void estimate();
    void unreadableFileGivesZero();
    void text_data();
    void text();
    void textIgnoresCommaLocale();

private:
    QTemporaryDir m_dir;
};

void EntropyTests::estimate_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");

    // Sixteen different values, once each: every p is 1/16, so the entropy is log2 16 = 4.
    QByteArray distinct16;
    for (int i = 0; i < 16; ++i)
        distinct16.append(static_cast<char>(i * 16 + 3));
    // Each of the 256 values fills 128 of the first 32768 bytes, so that block alone gives exactly
    // 8 bits.
    QByteArray allValues(65536, '\0');
    for (int i = 0; i < 32768; ++i)
        allValues[i] = static_cast<char>(i % 256);
    allValues.replace(32768, 32768, PatternBytes(32768)); // whatever the rest holds

    QTest::newRow("16 distinct bytes") << distinct16 << "4.000";
    QTest::newRow("one repeated byte") << Filled(5000, 'A') << "0.000";
    QTest::newRow("two values, 16 each") << Filled(16, 'a') + Filled(16, 'b') << "1.000";
    QTest::newRow("every value in first 32768") << allValues << "8.000";

    // Each file is built so that any other sample gives another figure.
    const QByteArray under = Filled(10000, 'A') + Filled(32767 - 10000, 'B');
    QTest::newRow("32767: whole file") << under << EntropyText(ReferenceEntropy(under));
    const QByteArray block = Filled(16384, 'A') + Filled(16384, 'B');
    QTest::newRow("32768: first block") << block << "1.000";
    // The rows at 128128 and 128129 expect that only the larger file adds a second 32768-byte
    // block, taken at half its size (128129 / 2 = 64064, where the B block is placed).
    QTest::newRow("128128: first block only")
        << Filled(32768, 'A') + PatternBytes(128128 - 32768) << "0.000";
    QByteArray above = PatternBytes(128129);
    above.replace(0, 32768, Filled(32768, 'A'));
    above.replace(64064, 32768, Filled(32768, 'B'));
    QTest::newRow("128129: first block and middle") << above << "1.000";
    // Zeros everywhere except 32768 to 100000: the middle block starts at 200000 / 2 = 100000,
    // past the pattern, so both sampled blocks are zeros and the figure is 0.
    QByteArray unsampledPattern(200000, '\0');
    unsampledPattern.replace(32768, 100000 - 32768, PatternBytes(100000 - 32768));
    QTest::newRow("200000: random part not sampled") << unsampledPattern << "0.000";
    QByteArray mixed = PatternBytes(300000);
    // 300000 / 2 = 150000 is where the middle block is expected to start.
    const QByteArray expectedSample = mixed.left(32768) + mixed.mid(150000, 32768);
    QTest::newRow("300000: pseudo-random")
        << mixed << EntropyText(ReferenceEntropy(expectedSample));
}

void EntropyTests::estimate()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    const std::string path = WriteFile(m_dir, "sample.bin", content);
    QCOMPARE(EntropyText(EstimateEntropy(path)), expected);
}

void EntropyTests::unreadableFileGivesZero()
{
    QCOMPARE(EstimateEntropy(QFile::encodeName(m_dir.path() + "/missing").toStdString()), 0.0);
    // /dev/zero never ends, so the call must return without reading to the end; its bytes are all
    // equal, so the text is 0.000.
    QCOMPARE(EntropyText(EstimateEntropy("/dev/zero")), QString("0.000"));
}

void EntropyTests::text_data()
{
    QTest::addColumn<double>("estimate");
    QTest::addColumn<QString>("expected");
    QTest::newRow("4") << 4.0 << "4.000";
    QTest::newRow("7.98231") << 7.98231 << "7.982";
    QTest::newRow("8") << 8.0 << "8.000";
    QTest::newRow("zero") << 0.0 << "0.000";
    QTest::newRow("negative zero") << -0.0 << "0.000";
    // A tiny negative value, like -0.0, must not print with a minus sign.
    QTest::newRow("tiny negative") << -1e-20 << "0.000";
    // Near a rounding midpoint the float and the double round to different texts; the float wins.
    QTest::newRow("float rounds up") << 3.9634999898982133 << "3.964";
    QTest::newRow("float rounds down") << 3.563500044308007 << "3.563";
}

void EntropyTests::text()
{
    QFETCH(double, estimate);
    QFETCH(QString, expected);
    QCOMPARE(EntropyText(estimate), expected);
}

void EntropyTests::textIgnoresCommaLocale()
{
    // A German desktop: both the C library's and Qt's locale use a decimal comma.
    const char* previous = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (!previous)
        QSKIP("de_DE.UTF-8 is not installed (scripts/deps.sh installs it)");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString text = EntropyText(7.98231);
    // Both locales are put back before QCOMPARE, which returns on failure and would otherwise
    // leave the German locale in place for the later tests.
    std::setlocale(LC_ALL, "C");
    QLocale::setDefault(QLocale::c());
    QCOMPARE(text, QString("7.982"));
}

QTEST_GUILESS_MAIN(EntropyTests)
#include "EntropyTest.moc"
