// Files and names that a user's disk can hold but that no normal download has: every byte
// in a name, paths at the length limit, names swapped for other kinds of entries after the
// size was read, and files that change size between the steps of one analysis.
#include "analysis/Entropy.h"
#include "analysis/FileAnalysis.h"
#include "analysis/HexPreview.h"
#include "analysis/detail/EntropyDetail.h"
#include "analysis/detail/HexPreviewDetail.h"

#include "TestFiles.h"

#include <QCryptographicHash>
#include <QtTest>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillon;
using quillon::test::PatternBytes;
using quillon::test::WriteFile;

class HostileFilesTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void cleanupTestCase() { quillon::test::RemoveContents(m_dir); }
    void everyByteInAName();
    void pathAtTheLengthLimit();
    void entrySwappedAfterSizeQuery_data();
    void entrySwappedAfterSizeQuery();
    void fileShrinksAfterSizeQuery();
    void fileGrowsAfterSizeQuery();

private:
    QTemporaryDir m_dir;
};

void HostileFilesTests::everyByteInAName()
{
    const QByteArray content = PatternBytes(40);
    const QString md5 =
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    for (int byte = 1; byte < 256; ++byte) {
        if (byte == '/')
            continue; // the one byte a name cannot hold
        const QByteArray name = QByteArray("n") + static_cast<char>(byte) + "e";
        const std::string path = WriteFile(m_dir, name, content);
        QVERIFY2(IsAcceptedFile(path), name.toHex().constData());
        QCOMPARE(QString::fromStdString(FileDigestHex(path, DigestAlgorithm::Md5)), md5);
        QCOMPARE(HexPreviewText(path).left(8), QString("00000000"));
    }
}

void HostileFilesTests::pathAtTheLengthLimit()
{
    // Nest directories until the file's path is exactly PATH_MAX - 1 bytes, the longest the
    // kernel takes; one byte more and every step must give its neutral value.
    std::string dir = QFile::encodeName(m_dir.path()).toStdString();
    for (;;) {
        const std::size_t room = PATH_MAX - 1 - dir.size() - 1; // for the file's name
        if (room <= 255)
            break;
        dir.append(1, '/').append(std::min<std::size_t>(200, room - 101), 'd');
        QVERIFY(::mkdir(dir.c_str(), 0700) == 0);
    }
    const std::size_t nameLength = PATH_MAX - 1 - dir.size() - 1;
    QVERIFY(nameLength >= 1 && nameLength <= 255);
    const std::string longest = dir + "/" + std::string(nameLength, 'f');
    QCOMPARE(longest.size(), std::size_t(PATH_MAX - 1));
    const QByteArray content = PatternBytes(100);
    const int fd = ::open(longest.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, content.constData(), 100), ssize_t(100));
    ::close(fd);

    QVERIFY(IsAcceptedFile(longest));
    QCOMPARE(
        QString::fromStdString(FileDigestHex(longest, DigestAlgorithm::Sha1)),
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex()));
    QVERIFY(EstimateEntropy(longest) > 0.0);

    const std::string tooLong = longest + "x";
    QCOMPARE(QueryFileSize(tooLong), qint64(-1));
    QCOMPARE(FileDigestHex(tooLong, DigestAlgorithm::Md5), std::string());
    QCOMPARE(EstimateEntropy(tooLong), 0.0);
    QCOMPARE(HexPreviewText(tooLong), QString());
}

void HostileFilesTests::entrySwappedAfterSizeQuery_data()
{
    QTest::addColumn<QString>("replacement");
    QTest::newRow("fifo") << "fifo";
    QTest::newRow("directory") << "directory";
    QTest::newRow("symbolic link loop") << "loop";
    QTest::newRow("vanished") << "nothing";
}

void HostileFilesTests::entrySwappedAfterSizeQuery()
{
    // The size was read from a regular file; by the time the reads start, the name points at
    // something else. Nothing may block (a FIFO without a writer) and every step is neutral.
    QFETCH(QString, replacement);
    const std::string path = WriteFile(m_dir, "swapped", PatternBytes(5000));
    QVERIFY(IsAcceptedFile(path));
    QVERIFY(::unlink(path.c_str()) == 0);
    if (replacement == "fifo")
        QVERIFY(::mkfifo(path.c_str(), 0600) == 0);
    else if (replacement == "directory")
        QVERIFY(::mkdir(path.c_str(), 0700) == 0);
    else if (replacement == "loop")
        QVERIFY(::symlink(path.c_str(), path.c_str()) == 0);

    const DigestSet set = ComputeDigestSet(path);
    QVERIFY(set.Md5Hex.empty() && set.Sha1Hex.empty() && set.Sha256Hex.empty());
    QCOMPARE(EntropyText(EstimateEntropy(path)), QString("0.000"));
    QCOMPARE(HexPreviewText(path), QString());
    if (replacement == "directory")
        QVERIFY(::rmdir(path.c_str()) == 0);
    else if (replacement != "nothing")
        QVERIFY(::unlink(path.c_str()) == 0);
}

void HostileFilesTests::fileShrinksAfterSizeQuery()
{
    // The sample length is fixed from the size read before the file shrank; the bytes that
    // never arrive count as zeros instead of shortening the sample.
    const std::string path = WriteFile(m_dir, "shrinking", QByteArray(16, 'A'));
    QCOMPARE(EntropyText(EstimateEntropyForSize(path, 32)), QString("1.000"));
    // A large file cut short: its middle block is read from beyond the new end.
    WriteFile(m_dir, "shrinking", QByteArray(SampleBlockSize, 'A'));
    QCOMPARE(EntropyText(EstimateEntropyForSize(path, 200000)), QString("1.000"));
}

void HostileFilesTests::fileGrowsAfterSizeQuery()
{
    // Digests cover what is there when they read; they never stop early at the old size.
    const QByteArray grown = PatternBytes(3 * 1048576 + 7);
    const std::string path = WriteFile(m_dir, "growing", grown.left(100));
    QVERIFY(IsAcceptedFile(path));
    WriteFile(m_dir, "growing", grown);
    QCOMPARE(
        QString::fromStdString(FileDigestHex(path, DigestAlgorithm::Sha256)),
        QString::fromLatin1(QCryptographicHash::hash(grown, QCryptographicHash::Sha256).toHex()));
}

QTEST_GUILESS_MAIN(HostileFilesTests)
#include "HostileFilesTest.moc"
