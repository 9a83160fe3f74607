/*
 * Checks the file-analysis functions against fixed expectations. Digests are compared with
 * published vectors and with Qt's QCryptographicHash. QueryFileSize and IsAcceptedFile are run
 * against regular files, links, special files and bad paths. Further tests cover empty digests for
 * files that are too large, unopenable or unreadable, the plain decimal size text, and the
 * clipboard comparison rule. All files are written into one temporary directory, whose contents
 * cleanupTestCase removes.
 */
#include "analysis/FileAnalysis.h"

#include "TestFiles.h"

#include <QCryptographicHash>
#include <QtTest>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace quillon;
using quillon::test::PatternBytes;
using quillon::test::WriteFile;

class FileAnalysisTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void cleanupTestCase() { quillon::test::RemoveContents(m_dir); }
    void publishedVectors_data();
    void publishedVectors();
    void digestsMatchSecondImplementation_data();
    void digestsMatchSecondImplementation();
    void sizeAndAcceptance_data();
    void sizeAndAcceptance();
    void digestStopsAtTheBound_data();
    void digestStopsAtTheBound();
    void fifoGivesEmptyDigestWithoutBlocking();
    void readErrorGivesEmptyDigest();
    void unreadableFileKeepsSizeButHasNoDigest();
    void sizeText();
    void clipboardRule_data();
    void clipboardRule();

private:
    QTemporaryDir m_dir;
};

void FileAnalysisTests::publishedVectors_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("md5");
    QTest::addColumn<QString>("sha1");
    QTest::addColumn<QString>("sha256");
    // Published MD5, SHA-1 and SHA-256 vectors for the empty message and for "abc". The empty row
    // also shows that a zero-byte file still gets digests, although IsAcceptedFile rejects it.
    QTest::newRow("empty") << QByteArray() << "d41d8cd98f00b204e9800998ecf8427e"
                           << "da39a3ee5e6b4b0d3255bfef95601890afd80709"
                           << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    QTest::newRow("abc") << QByteArray("abc") << "900150983cd24fb0d6963f7d28e17f72"
                         << "a9993e364706816aba3e25717850c26c9cd0d89d"
                         << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
}

void FileAnalysisTests::publishedVectors()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, md5);
    QFETCH(QString, sha1);
    QFETCH(QString, sha256);
    // Each row's file is named after its data tag.
    const std::string path = WriteFile(m_dir, QTest::currentDataTag(), content);
    const DigestSet set = ComputeDigestSet(path);
    QCOMPARE(QString::fromStdString(set.Md5Hex), md5);
    QCOMPARE(QString::fromStdString(set.Sha1Hex), sha1);
    QCOMPARE(QString::fromStdString(set.Sha256Hex), sha256);
}

void FileAnalysisTests::digestsMatchSecondImplementation_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("16 bytes") << qsizetype(16);
    // Sizes at and just past DigestChunkSize put the last byte at the end of a full chunk and
    // alone in a second chunk. SizeCeiling - 1 is the largest size IsAcceptedFile takes.
    QTest::newRow("one chunk exactly") << qsizetype(DigestChunkSize);
    QTest::newRow("one chunk and a byte") << qsizetype(DigestChunkSize + 1);
    QTest::newRow("largest accepted") << qsizetype(SizeCeiling - 1);
}

void FileAnalysisTests::digestsMatchSecondImplementation()
{
    // Qt's own hash code shares nothing with OpenSSL's, so agreement is evidence.
    QFETCH(qsizetype, size);
    const QByteArray content = PatternBytes(size);
    const std::string path = WriteFile(m_dir, "generated.bin", content);
    const DigestSet set = ComputeDigestSet(path);
    const auto reference = [&](QCryptographicHash::Algorithm algorithm) {
        return QString::fromLatin1(QCryptographicHash::hash(content, algorithm).toHex());
    };
    QCOMPARE(QString::fromStdString(set.Md5Hex), reference(QCryptographicHash::Md5));
    QCOMPARE(QString::fromStdString(set.Sha1Hex), reference(QCryptographicHash::Sha1));
    QCOMPARE(QString::fromStdString(set.Sha256Hex), reference(QCryptographicHash::Sha256));
    // The single-algorithm FileDigestHex must agree with the digest set for the same file.
    QCOMPARE(QString::fromStdString(FileDigestHex(path, DigestAlgorithm::Sha256)),
             reference(QCryptographicHash::Sha256));
}

void FileAnalysisTests::sizeAndAcceptance_data()
{
    QTest::addColumn<QByteArray>("path"); // raw bytes, as the file system has them
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("accepted");

    // Each regular file holds size bytes of 'x'; the lambda returns its path as raw bytes.
    const auto file = [this](const QByteArray& name, qsizetype size) {
        return QByteArray::fromStdString(WriteFile(m_dir, name, QByteArray(size, 'x')));
    };
    const QByteArray dir = QFile::encodeName(m_dir.path());
    const QByteArray fifo = dir + "/fifo";
    const QByteArray socket = dir + "/socket";
    const QByteArray target = file("link-target", 100);
    QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
    {
        // Binding creates a socket node at the path, and it remains after the descriptor closes,
        // so the row sees a socket rather than a missing file. qstrncpy keeps the path within
        // sun_path.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, socket.constData(), sizeof address.sun_path);
        QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        ::close(fd);
    }
    QVERIFY(::symlink(target.constData(), (dir + "/good-link").constData()) == 0);
    QVERIFY(::symlink((dir + "/nowhere").constData(), (dir + "/broken-link").constData()) == 0);
    QVERIFY(::mkdir((dir + "/folder").constData(), 0700) == 0);

    QTest::newRow("15 bytes") << file("f15", 15) << qint64(15) << false;
    // These rows bound acceptance: at least 16 bytes and below SizeCeiling, for a regular file
    // reached directly or through a link.
    QTest::newRow("16 bytes") << file("f16", 16) << qint64(16) << true;
    QTest::newRow("ceiling - 1") << file("big1", SizeCeiling - 1) << qint64(SizeCeiling - 1)
                                 << true;
    QTest::newRow("ceiling") << file("big2", SizeCeiling) << qint64(SizeCeiling) << false;
    QTest::newRow("empty file") << file("empty", 0) << qint64(0) << false;
    // QueryFileSize tells a directory (-2) apart from everything else it cannot size (-1): missing
    // paths, special files and broken links.
    QTest::newRow("directory") << dir + "/folder" << qint64(-2) << false;
    QTest::newRow("missing") << dir + "/missing" << qint64(-1) << false;
    QTest::newRow("empty path") << QByteArray() << qint64(-1) << false;
    // Two paths joined by a line break make one name that does not exist, so they give -1.
    QTest::newRow("two paths") << file("a", 100) + "\n" + file("b", 100) << qint64(-1) << false;
    QTest::newRow("fifo") << fifo << qint64(-1) << false;
    QTest::newRow("socket") << socket << qint64(-1) << false;
    // A device gives -1, like the FIFO and the socket, rather than a size.
    QTest::newRow("device") << QByteArray("/dev/null") << qint64(-1) << false;
    QTest::newRow("link to file") << dir + "/good-link" << qint64(100) << true;
    // A name that is not valid UTF-8 must reach the file system byte for byte, which is why paths
    // travel as QByteArray and std::string.
    QTest::newRow("non-UTF-8 name") << file("caf\xe9-\xff.bin", 20) << qint64(20) << true;
    QTest::newRow("broken link") << dir + "/broken-link" << qint64(-1) << false;
}

void FileAnalysisTests::sizeAndAcceptance()
{
    QFETCH(QByteArray, path);
    QFETCH(qint64, size);
    QFETCH(bool, accepted);
    const std::string bytes = path.toStdString();
    QCOMPARE(QueryFileSize(bytes), size);
    QCOMPARE(IsAcceptedFile(bytes), accepted);
}

void FileAnalysisTests::digestStopsAtTheBound_data()
{
    QTest::addColumn<qint64>("size");
    QTest::newRow("at the bound") << qint64(SizeCeiling);
    // 4 GiB is 4 << 30 = 4294967296 bytes. Because truncate makes it sparse, it takes almost no
    // disk.
    QTest::newRow("sparse, 4 GiB") << (qint64(4) << 30);
}

void FileAnalysisTests::digestStopsAtTheBound()
{
    // A file that was accepted may have grown since: a pass that finds it at the bound or above
    // gives no digest instead of reading it all.
    QFETCH(qint64, size);
    const std::string path = WriteFile(m_dir, "grown.bin", QByteArray(16, 'g'));
    // truncate extends the 16-byte file with a hole to the row's size, like a file that grew after
    // it was accepted.
    QVERIFY(::truncate(path.c_str(), size) == 0);
    for (const DigestAlgorithm algorithm :
         {DigestAlgorithm::Md5, DigestAlgorithm::Sha1, DigestAlgorithm::Sha256})
        QCOMPARE(FileDigestHex(path, algorithm), std::string());
}

void FileAnalysisTests::fifoGivesEmptyDigestWithoutBlocking()
{
    // No writer ever opens this FIFO: a blocking open would hang the test until it times out.
    const std::string fifo = QFile::encodeName(m_dir.path() + "/lonely-fifo").toStdString();
    QVERIFY(::mkfifo(fifo.c_str(), 0600) == 0);
    QCOMPARE(FileDigestHex(fifo, DigestAlgorithm::Md5), std::string());
    // The whole set is empty, not only the digest asked for singly.
    const DigestSet set = ComputeDigestSet(fifo);
    QVERIFY(set.Md5Hex.empty() && set.Sha1Hex.empty() && set.Sha256Hex.empty());
}

void FileAnalysisTests::readErrorGivesEmptyDigest()
{
    // A regular file that opens but whose first read fails (EIO at address 0): the digest of
    // the bytes read so far would be the empty message's, which is not this file's digest.
    QCOMPARE(FileDigestHex("/proc/self/mem", DigestAlgorithm::Sha1), std::string());
}

void FileAnalysisTests::unreadableFileKeepsSizeButHasNoDigest()
{
    const std::string path = WriteFile(m_dir, "locked", QByteArray(64, 'q'));
    QVERIFY(::chmod(path.c_str(), 0) == 0);
    // When the test runs as root, permission bits do not stop reading, so the expected digest
    // result follows the actual access.
    const bool canStillRead = ::access(path.c_str(), R_OK) == 0; // root reads everything
    // Size and acceptance do not depend on read permission, so mode 0 changes neither.
    QCOMPARE(QueryFileSize(path), qint64(64));
    QVERIFY(IsAcceptedFile(path));
    QCOMPARE(FileDigestHex(path, DigestAlgorithm::Md5).empty(), !canStillRead);
}

void FileAnalysisTests::sizeText()
{
    // Plain decimal byte counts with no grouping or units: 1024 stays 1024, and 15123122 has no
    // separators.
    QCOMPARE(SizeText(16), QString("16"));
    QCOMPARE(SizeText(1024), QString("1024"));
    QCOMPARE(SizeText(15123122), QString("15123122"));
}

void FileAnalysisTests::clipboardRule_data()
{
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("digest");
    QTest::addColumn<bool>("matches");
    const QString sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
    const QString md5 = "900150983cd24fb0d6963f7d28e17f72";
    const QString sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    // The rows pin the rule: case is ignored, but nothing is trimmed, the lengths must agree, and
    // an empty digest matches nothing.
    QTest::newRow("same") << sha1 << sha1 << true;
    QTest::newRow("upper case") << sha1.toUpper() << sha1 << true;
    QTest::newRow("trailing line break") << sha1 + "\n" << sha1 << false;
    QTest::newRow("trailing CRLF") << sha1 + "\r\n" << sha1 << false;
    QTest::newRow("leading space") << " " + md5 << md5 << false;
    // An empty digest is a file that was not read: it matches nothing.
    QTest::newRow("empty digest, empty clipboard") << QString() << QString() << false;
    QTest::newRow("empty digest, clipboard text") << md5 << QString() << false;
    QTest::newRow("sha256 vs md5") << sha256 << md5 << false;
    QTest::newRow("sha256 vs sha1") << sha256 << sha1 << false;
    QTest::newRow("prefix only") << md5.left(31) << md5 << false;
    // Fullwidth letters lower-case to fullwidth letters, never to ASCII.
    QTest::newRow("fullwidth A") << QString::fromUtf8("\xef\xbc\xa1") << QString("a") << false;
}

void FileAnalysisTests::clipboardRule()
{
    QFETCH(QString, clipboard);
    QFETCH(QString, digest);
    QFETCH(bool, matches);
    QCOMPARE(ClipboardMatches(clipboard, digest), matches);
}

QTEST_GUILESS_MAIN(FileAnalysisTests)
#include "FileAnalysisTest.moc"
