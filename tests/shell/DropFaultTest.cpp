// Drops onto the real window of files that change under it, names and paths at the system's
// limits, a file that the user may not read, and payloads that no file manager would send.
// In every case the drop returns, the event loop goes on, and each field shows the value of
// what its step found: the file's value, or the neutral one (an empty digest, 0.000, an empty
// pane) where the step could not read it; a rejected drop changes nothing.

#include "analysis/FileAnalysis.h"

#include "ChildProcess.h"
#include "DropSimulation.h"
#include "FileGate.h"
#include "TestFiles.h"
#include "WindowFixture.h"
#include "WindowScreen.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QtTest>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace quillon;
using namespace quillon::test;

namespace {

// The steps of an accepted drop, in the order the window runs them.
const QStringList DropSteps{
    "entropy",         "size",       "digests",       "file field", "sha1",
    "sha256",          "sha1 match", "md5",           "md5 match",  "report field emptied",
    "button disabled", "hex pane",   "button enabled"};

// A step's place in the drop, counted from 1.
int StepNumber(const char* step)
{
    return static_cast<int>(DropSteps.indexOf(QString::fromLatin1(step))) + 1;
}

/// Far above what any drop here needs; only a hang (a read that waits for a writer) gets near.
constexpr qint64 DropTimeLimitMs = 30000;

/// What the dropped name points at while one step runs, with the entropy text that the
/// estimate must give for it (known answers: sixteen values equally often give 4 bits, two
/// values 1 bit, all 256 values 8 bits).
struct Entry {
    bool regular = true;
    qint64 sizeCode = 0; ///< the size, or -1 for nothing examinable and -2 for a folder
    QByteArray content;
    QString entropy;
};

QByteArray Cycle(qsizetype size, int period)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i % period);
    return bytes;
}

const Entry Original{true, 4096, Cycle(4096, 16), "4.000"};

Entry AfterChange(const QString& change)
{
    if (change == "shrinks")
        return {true, 32, QByteArray("AB").repeated(16), "1.000"};
    if (change == "grows")
        return {true, 65536, Cycle(65536, 256), "8.000"};
    if (change == "becomes a folder")
        return {false, -2, {}, "0.000"};
    return {false, -1, {}, "0.000"}; // FIFO, link loop, vanished
}

/// Replaces what path names; false when the system refused.
bool Apply(const QString& change, const std::string& path)
{
    const char* name = path.c_str();
    if (change == "shrinks" || change == "grows") {
        // Rewritten in place, as a program that saves over the file does.
        const QByteArray content = AfterChange(change).content;
        const int fd = ::open(name, O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool written =
            ::write(fd, content.constData(), static_cast<size_t>(content.size())) == content.size();
        ::close(fd);
        return written;
    }
    if (::unlink(name) != 0)
        return false;
    if (change == "becomes a FIFO")
        return ::mkfifo(name, 0600) == 0;
    if (change == "becomes a folder")
        return ::mkdir(name, 0700) == 0;
    if (change == "becomes a link loop")
        return ::symlink(name, name) == 0;
    return true; // vanishes
}

void Remove(const std::string& path)
{
    if (::unlink(path.c_str()) != 0)
        ::rmdir(path.c_str());
}

/// Should a step open the FIFO and wait for a writer, writers come after the time limit and
/// let each such open go, so that the test reports a late drop instead of hanging.
class FifoWriterAfterTimeLimit {
public:
    explicit FifoWriterAfterTimeLimit(std::string path)
        : m_thread([this, path = std::move(path)] {
              std::unique_lock lock(m_mutex);
              auto wait = std::chrono::milliseconds(DropTimeLimitMs);
              while (!m_done.wait_for(lock, wait, [this] { return m_finished; })) {
                  // Succeeds only while a reader waits in its open, which then returns.
                  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (fd >= 0)
                      ::close(fd);
                  wait = std::chrono::milliseconds(100);
              }
          })
    {}
    ~FifoWriterAfterTimeLimit()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }
    FifoWriterAfterTimeLimit(const FifoWriterAfterTimeLimit&) = delete;
    FifoWriterAfterTimeLimit& operator=(const FifoWriterAfterTimeLimit&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

/// Bytes this process has read with read() and its kind so far, from /proc/self/io.
qint64 BytesReadSoFar()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar: "))
            return line.mid(7).toLongLong();
    }
    return -1;
}

/// Far beyond the largest accepted size, and sparse: it takes no room on the disk.
constexpr qint64 FourGiB = qint64(4) << 30;

/// True when a timer posted now runs: the window's event loop is not stuck.
bool LoopRuns(QObject* context)
{
    bool ran = false;
    QTimer::singleShot(0, context, [&ran] { ran = true; });
    return QTest::qWaitFor([&ran] { return ran; }, 5000);
}

} // namespace

class DropFaultTests : public WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void eachStepChangesWhatItNames_data();
    void eachStepChangesWhatItNames();
    void fileChangesBetweenSteps_data();
    void fileChangesBetweenSteps();
    void everyByteInAName();
    void pathsAtTheLengthLimit();
    void unreadableForTheUser();
    void eachDigestPassRefusedInTurn();
    void digestPassesStopAtTheBound_data();
    void digestPassesStopAtTheBound();
    void hostilePayloads_data();
    void hostilePayloads();

private:
    /// Drops one payload at a field; the outcome, with a check that the drop came back in time
    /// and that the event loop runs afterwards.
    DropOutcome Drop(const QByteArray& payload);
    DropOutcome DropPath(const std::string& path) { return Drop(FileUri(path) + "\r\n"); }

    bool m_dropInTime = true;
};

void DropFaultTests::initTestCase()
{
    QVERIFY(m_dir.isValid());
    ConfigureApplication(*qApp);
}

void DropFaultTests::init()
{
    QGuiApplication::clipboard()->setText(QStringLiteral("nothing to compare"));
    m_opened = std::make_shared<OpenedAddresses>();
    Show();
    // Expanded, so that the pane's dump is part of every screen read here.
    m_window->ToggleHexPane();
    m_dropInTime = true;
}

void DropFaultTests::cleanup()
{
    m_window.reset();
    RemoveContents(m_dir);
}

DropOutcome DropFaultTests::Drop(const QByteArray& payload)
{
    QElapsedTimer timer;
    timer.start();
    const DropOutcome outcome = DropUriList(*m_window, payload, QPoint(300, 100));
    const qint64 elapsed = timer.elapsed();
    if (elapsed > DropTimeLimitMs) {
        qWarning("the drop took %lld ms", elapsed);
        m_dropInTime = false;
    }
    if (!LoopRuns(m_window.get())) {
        qWarning("the event loop did not run after the drop");
        m_dropInTime = false;
    }
    return outcome;
}

void DropFaultTests::eachStepChangesWhatItNames_data()
{
    QTest::addColumn<bool>("expanded");
    QTest::newRow("expanded") << true;
    QTest::newRow("collapsed") << false;
}

void DropFaultTests::eachStepChangesWhatItNames()
{
    QFETCH(bool, expanded);
    // A first file sets every field, so that each step of the second drop shows as a change.
    QVERIFY(DropPath(WriteFile(m_dir, "first.bin", PatternBytes(300))).dropAccepted);
    // The collapsed window's pane is hidden; it gets the dump when it opens.
    if (!expanded)
        m_window->ToggleHexPane();
    Find<QLineEdit>(*m_window, "ReportField")->setText(QStringLiteral("earlier summary text"));
    const QByteArray content = Cycle(4096, 16);
    const std::string path = WriteFile(m_dir, "second.bin", content);
    // The SHA-1 is on the clipboard for the first colour; the MD5 is put there before the
    // second, which reads the clipboard afresh.
    QGuiApplication::clipboard()->setText(Hex(content, QCryptographicHash::Sha1));

    QStringList steps;
    QList<QStringList> changes;
    DigestSet digests = m_window->Digests();
    Screen previous = ReadScreen(*m_window);
    // What changed since the step before: before the first step, then after each one.
    const auto recordChanges = [&] {
        Screen now = ReadScreen(*m_window);
        QStringList changed = Differences(previous, now);
        if (m_window->Digests().Md5Hex != digests.Md5Hex)
            changed.append(QStringLiteral("digests"));
        changes.append(changed);
        previous = now;
        digests = m_window->Digests();
    };
    m_window->ObserveDropSteps([&](const char* step) {
        steps.append(QString::fromLatin1(step));
        recordChanges();
        if (steps.back() == "md5")
            QGuiApplication::clipboard()->setText(Hex(content, QCryptographicHash::Md5));
    });
    QVERIFY(DropPath(path).dropAccepted);
    QVERIFY(m_dropInTime);
    recordChanges();

    QCOMPARE(steps, DropSteps);
    const QList<QStringList> expected{{},
                                      {"EntropyField"},
                                      {"SizeField"},
                                      {"digests"},
                                      {"FileField"},
                                      {"Sha1Field"},
                                      {"Sha256Field"},
                                      {"Sha1Field colour"},
                                      {"Md5Field"},
                                      {"Md5Field colour"},
                                      {"ReportField"},
                                      {"GetStatusButton"},
                                      expanded ? QStringList{"HexPane"} : QStringList{},
                                      {"GetStatusButton"}};
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(changes.value(i), expected.at(i));
    if (!expanded) {
        m_window->ToggleHexPane();
        QCOMPARE(ReadScreen(*m_window).pane, PaneTextFor(content));
    }
    QCOMPARE(previous.sha1Colour, Green);
    QCOMPARE(previous.md5Colour, Green);
    QVERIFY(previous.statusEnabled);

    // A rejected drop runs no step at all.
    steps.clear();
    QVERIFY(DropPath(WriteFile(m_dir, "small.bin", PatternBytes(15))).dropAccepted);
    QVERIFY(steps.isEmpty());
}

void DropFaultTests::fileChangesBetweenSteps_data()
{
    QTest::addColumn<QString>("change");
    // The change comes just before the step numbered afterStep (from 1), after the ones before.
    QTest::addColumn<int>("afterStep");
    for (const char* change : {"becomes a FIFO", "becomes a folder", "becomes a link loop",
                               "vanishes", "shrinks", "grows"}) {
        for (int step = 1; step <= DropSteps.size(); ++step)
            QTest::newRow(QByteArray(change) + " before " + DropSteps.at(step - 1).toLatin1())
                << QString(change) << step;
    }
}

void DropFaultTests::fileChangesBetweenSteps()
{
    QFETCH(QString, change);
    QFETCH(int, afterStep);
    const std::string path = WriteFile(m_dir, "changing.bin", Original.content);
    const Entry changed = AfterChange(change);
    const QString originalMd5 = Hex(Original.content, QCryptographicHash::Md5);
    // The MD5 field turns green only if its pass read the original content.
    QGuiApplication::clipboard()->setText(originalMd5.toUpper());
    Find<QLineEdit>(*m_window, "ReportField")->setText(QStringLiteral("earlier summary text"));

    bool applied = true;
    std::optional<FifoWriterAfterTimeLimit> writer;
    m_window->ObserveDropSteps([&](const char* step) {
        if (StepNumber(step) != afterStep)
            return;
        applied = Apply(change, path);
        if (change == "becomes a FIFO")
            writer.emplace(path);
    });
    const DropOutcome outcome = DropPath(path);
    m_window->ObserveDropSteps({});
    writer.reset();
    const auto removed = qScopeGuard([&] { Remove(path); });
    QVERIFY(applied);
    QVERIFY(outcome.dropAccepted);
    QVERIFY(m_dropInTime);

    // Each step sees the original up to the change and the changed entry from then on;
    // seenAt(n) is what the step numbered n - 1 saw (entropy 2, size 3, digests 4, pane 13).
    const auto seenAt = [&](int step) { return step <= afterStep ? Original : changed; };
    const auto digest = [&](int step, QCryptographicHash::Algorithm algorithm) {
        const Entry entry = seenAt(step);
        return entry.regular ? Hex(entry.content, algorithm) : QString();
    };
    const Screen screen = ReadScreen(*m_window);
    QCOMPARE(screen.entropy, seenAt(2).entropy);
    QCOMPARE(screen.size, QString::number(seenAt(3).sizeCode));
    QCOMPARE(screen.md5, digest(4, QCryptographicHash::Md5));
    QCOMPARE(screen.sha1, digest(4, QCryptographicHash::Sha1));
    QCOMPARE(screen.sha256, digest(4, QCryptographicHash::Sha256));
    QCOMPARE(QString::fromStdString(m_window->Digests().Md5Hex), screen.md5);
    QCOMPARE(QString::fromStdString(m_window->Digests().Sha256Hex), screen.sha256);
    QCOMPARE(screen.file, QString::fromStdString(path));
    QCOMPARE(screen.md5Colour, screen.md5 == originalMd5 ? Green : Yellow);
    QCOMPARE(screen.sha1Colour, Yellow);
    QCOMPARE(screen.sha256Colour, Yellow);
    QCOMPARE(screen.report, QString());
    QCOMPARE(screen.pane, seenAt(13).regular ? PaneTextFor(seenAt(13).content) : QString());
    // No lookup without the digest it asks about.
    QCOMPARE(screen.statusEnabled, !screen.md5.isEmpty() && !screen.sha256.isEmpty());
}

void DropFaultTests::everyByteInAName()
{
    // One file per byte value, each with its own content so that a drop that was not analysed
    // shows; then one name that holds them all. Only '/' cannot be part of a name.
    QByteArray all;
    for (int value = 1; value < 256; ++value) {
        if (value == '/')
            continue;
        all.append(static_cast<char>(value));
        const QByteArray name = QByteArray("n") + static_cast<char>(value) + "e";
        const QByteArray content = PatternBytes(40, static_cast<quint32>(value));
        const std::string path = WriteFile(m_dir, name, content);
        QVERIFY2(DropPath(path).dropAccepted, name.toHex().constData());
        const Screen screen = ReadScreen(*m_window);
        QCOMPARE(screen.md5, Hex(content, QCryptographicHash::Md5));
        QCOMPARE(screen.size, QString("40"));
        // Names are shown as UTF-8, with a replacement character for a byte that is not.
        QCOMPARE(screen.file, QString::fromUtf8(QByteArray::fromStdString(path)));
        QCOMPARE(screen.pane, PaneTextFor(content));
        ::unlink(path.c_str());
    }
    QCOMPARE(all.size(), 254);
    const QByteArray content = PatternBytes(100, 999);
    const std::string path = WriteFile(m_dir, all, content);
    QVERIFY(DropPath(path).dropAccepted);
    QVERIFY(m_dropInTime);
    QCOMPARE(ReadScreen(*m_window).sha256, Hex(content, QCryptographicHash::Sha256));
    QCOMPARE(ReadScreen(*m_window).file, QString::fromUtf8(QByteArray::fromStdString(path)));
}

void DropFaultTests::pathsAtTheLengthLimit()
{
    // Folders nest until a file's full path is PATH_MAX - 1 bytes, the longest the system
    // takes. A file beside it with a name one byte longer exists, but its full path is too
    // long to name: that drop is rejected.
    std::string dir = QFile::encodeName(m_dir.path()).toStdString();
    for (;;) {
        const std::size_t room = PATH_MAX - 1 - dir.size() - 1; // for the file's name
        if (room <= 200)
            break;
        dir.append(1, '/').append(std::min<std::size_t>(200, room - 100), 'd');
        QVERIFY(::mkdir(dir.c_str(), 0700) == 0);
    }
    const std::string name(PATH_MAX - 1 - dir.size() - 1, 'f');
    const std::string longest = dir + "/" + name;
    QCOMPARE(longest.size(), std::size_t(PATH_MAX - 1));
    const QByteArray content = PatternBytes(100, 77);
    // Opened relative to the innermost folder: the longer of the two paths names nothing.
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(folder >= 0);
    const auto closeFolder = qScopeGuard([&] {
        ::unlinkat(folder, name.c_str(), 0);
        ::unlinkat(folder, (name + "x").c_str(), 0);
        ::close(folder);
    });
    for (const std::string& file : {name, name + "x"}) {
        const int fd =
            ::openat(folder, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, content.constData(), 100), ssize_t(100));
        ::close(fd);
    }

    QVERIFY(DropPath(longest).dropAccepted);
    const Screen loaded = ReadScreen(*m_window);
    QCOMPARE(loaded.file, QString::fromStdString(longest));
    QCOMPARE(loaded.size, QString("100"));
    QCOMPARE(loaded.sha1, Hex(content, QCryptographicHash::Sha1));
    QCOMPARE(loaded.pane, PaneTextFor(content));

    Find<QLineEdit>(*m_window, "ReportField")->setText(QStringLiteral("earlier summary text"));
    const Screen before = ReadScreen(*m_window);
    const std::string tooLong = longest + "x";
    QCOMPARE(tooLong.size(), std::size_t(PATH_MAX));
    DropPath(tooLong);
    QVERIFY(m_dropInTime);
    QCOMPARE(Differences(before, ReadScreen(*m_window)), QStringList());
}

void DropFaultTests::unreadableForTheUser()
{
    // The program normally runs as a user whom the system stops at a file's mode; root is not
    // stopped. So the drop is made by drop_tool, run as "nobody".
    if (::geteuid() != 0)
        QSKIP("switching to the user nobody needs root");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Nobody may look the file up (and so read its size) but not open it.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0711) == 0);
    const QByteArray content = PatternBytes(200, 31);
    const std::string path = WriteFile(dir, "private.bin", content);
    QVERIFY(::chmod(path.c_str(), 0600) == 0);

    QByteArray output;
    const int status = RunAsNobody(
        {QStringLiteral(QUILLON_DROP_TOOL), QString::fromStdString(path)}, &output, 120000);
    QCOMPARE(status, 0);
    const QJsonObject report = QJsonDocument::fromJson(output).object();
    QVERIFY2(!report.isEmpty(), output.constData());
    QVERIFY(report["uid"].toInt() != 0);
    QCOMPARE(report["canOpen"].toBool(), false);
    QVERIFY(report["dropAccepted"].toBool());
    QVERIFY(report["loopRuns"].toBool());

    const Screen screen = FromJson(report["screen"].toObject());
    QCOMPARE(screen.file, QString::fromStdString(path));
    QCOMPARE(screen.size, QString("200")); // the size needs no opening
    QCOMPARE(screen.entropy, QString("0.000"));
    QCOMPARE(screen.md5, QString());
    QCOMPARE(screen.sha1, QString());
    QCOMPARE(screen.sha256, QString());
    QCOMPARE(screen.pane, QString());
    QCOMPARE(screen.report, QString());
    // The tool's clipboard is empty; a file that was not read matches nothing all the same.
    QCOMPARE(screen.md5Colour, Yellow);
    QCOMPARE(screen.sha1Colour, Yellow);
    QCOMPARE(screen.sha256Colour, Yellow);
    QVERIFY(!screen.statusEnabled);
}

void DropFaultTests::eachDigestPassRefusedInTurn()
{
    // The system refuses one open of the file: the second, third or fourth, which are the
    // three digest passes (the entropy sample is the first, the preview the last). Each time
    // one digest is empty and the others are not; an empty digest matches no clipboard, its
    // Copy button does nothing, and without the SHA-256 digest no lookup can start.
    if (!FileGate::Available())
        QSKIP("watching the opens of a file (fanotify) needs root");
    auto lookups = std::make_shared<QStringList>();
    auto lookupsMutex = std::make_shared<std::mutex>();
    m_window = ShowWindow(m_opened, [lookups, lookupsMutex](const std::string& sha256Hex) {
        std::lock_guard lock(*lookupsMutex);
        lookups->append(QString::fromStdString(sha256Hex));
        return std::optional<QString>();
    });
    const QByteArray content = Cycle(4096, 16);
    const std::string path = WriteFile(m_dir, "refused.bin", content);
    const QMap<QString, QString> digests{{"MD5", Hex(content, QCryptographicHash::Md5)},
                                         {"SHA-1", Hex(content, QCryptographicHash::Sha1)},
                                         {"SHA-256", Hex(content, QCryptographicHash::Sha256)}};
    const QMap<QString, const char*> buttons{
        {"MD5", "CopyMd5Button"}, {"SHA-1", "CopySha1Button"}, {"SHA-256", "CopySha256Button"}};

    QStringList emptyInTurn;
    QStringList lookupsExpected;
    for (int refused = 2; refused <= 4; ++refused) {
        QGuiApplication::clipboard()->clear(); // an empty digest would equal it as text
        DropOutcome outcome;
        {
            FileGate gate(path, [refused](FileGate::Access access, int count) {
                return access != FileGate::Access::Open || count != refused;
            });
            QVERIFY(gate.isValid());
            outcome = Drop(FileUri(path) + "\r\n");
            QCOMPARE(gate.opens(), 5); // the entropy sample, three digest passes, the preview
        }
        QVERIFY(outcome.dropAccepted);
        QVERIFY(m_dropInTime);
        const Screen screen = ReadScreen(*m_window);
        const QMap<QString, QString> shown{
            {"MD5", screen.md5}, {"SHA-1", screen.sha1}, {"SHA-256", screen.sha256}};
        QStringList empty;
        for (auto it = shown.begin(); it != shown.end(); ++it) {
            if (it->isEmpty())
                empty.append(it.key());
            else
                QCOMPARE(*it, digests.value(it.key()));
        }
        QCOMPARE(empty.size(), 1);
        emptyInTurn.append(empty.first());
        QCOMPARE(screen.md5Colour, Yellow);
        QCOMPARE(screen.sha1Colour, Yellow);
        for (const char* name : {"Md5Field", "Sha1Field"})
            QCOMPARE(Find<QLineEdit>(*m_window, name)->toolTip(),
                     QString("Does not match the clipboard"));
        QCOMPARE(screen.statusEnabled, !screen.md5.isEmpty() && !screen.sha256.isEmpty());

        // Each Copy button copies and confirms its digest only when there is one to copy.
        for (auto it = buttons.begin(); it != buttons.end(); ++it) {
            QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
            BoxDismisser boxes;
            QTest::mouseClick(Find<QPushButton>(*m_window, it.value()), Qt::LeftButton);
            QCoreApplication::processEvents();
            const bool copies = !screen.md5.isEmpty() && !shown.value(it.key()).isEmpty();
            QCOMPARE(boxes.Seen().size(), copies ? 1 : 0);
            QCOMPARE(QGuiApplication::clipboard()->text(),
                     copies ? shown.value(it.key()) : QString("kept"));
        }
        // The action behind "Get status" holds back as well: no request for an empty digest.
        m_window->StartLookup();
        if (screen.statusEnabled)
            lookupsExpected.append(screen.sha256);
    }
    QCOMPARE(emptyInTurn.size(), 3);
    QCOMPARE(QSet<QString>(emptyInTurn.begin(), emptyInTurn.end()),
             QSet<QString>({"MD5", "SHA-1", "SHA-256"}));

    // Lookups that do start are seen, each with the file's digest, and no others.
    QVERIFY(DropPath(path).dropAccepted);
    QTest::mouseClick(Find<QPushButton>(*m_window, "GetStatusButton"), Qt::LeftButton);
    lookupsExpected.append(digests.value("SHA-256"));
    const auto seen = [&] {
        std::lock_guard lock(*lookupsMutex);
        return *lookups;
    };
    QTRY_COMPARE(seen().size(), lookupsExpected.size());
    QCOMPARE(seen(), lookupsExpected);
}

void DropFaultTests::digestPassesStopAtTheBound_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("swapped for a sparse file of 4 GiB after the size check") << "swapped";
    QTest::newRow("grows to 4 GiB while a pass reads it") << "grows";
}

void DropFaultTests::digestPassesStopAtTheBound()
{
    // The size was accepted, and then the file is no longer what was accepted. A digest pass
    // that finds it at or above the upper bound when it opens it, or reads that far, gives the
    // empty digest; no pass reads beyond the bound.
    QFETCH(QString, change);
    const QByteArray content = Cycle(4096, 16);
    const std::string path = WriteFile(m_dir, "bounded.bin", content);
    const std::string sparse = QFile::encodeName(m_dir.filePath("sparse.bin")).toStdString();
    if (change == "swapped") {
        const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        QVERIFY(::ftruncate(fd, FourGiB) == 0);
        ::close(fd);
    } else if (!FileGate::Available()) {
        QSKIP("watching the reads of a file (fanotify) needs root");
    }
    QGuiApplication::clipboard()->clear();

    bool applied = true;
    std::optional<FileGate> gate;
    m_window->ObserveDropSteps([&](const char* step) {
        if (QLatin1String(step) != QLatin1String("digests"))
            return;
        if (change == "swapped") {
            applied = std::rename(sparse.c_str(), path.c_str()) == 0;
            return;
        }
        // Just before the first read of the first digest pass, which has opened the file and
        // found it as small as it was.
        gate.emplace(path, [&path](FileGate::Access access, int count) {
            if (access == FileGate::Access::Read && count == 1)
                return ::truncate(path.c_str(), FourGiB) == 0;
            return true;
        });
        applied = gate->isValid();
    });
    const qint64 readBefore = BytesReadSoFar();
    const DropOutcome outcome = DropPath(path);
    const qint64 read = BytesReadSoFar() - readBefore;
    m_window->ObserveDropSteps({});
    gate.reset();
    QVERIFY(applied);
    QVERIFY(outcome.dropAccepted);
    QVERIFY(m_dropInTime);
    QVERIFY(readBefore >= 0);

    QVERIFY2(read < 3 * SizeCeiling, qPrintable(QString::number(read) + " bytes read"));
    const Screen screen = ReadScreen(*m_window);
    QCOMPARE(screen.size, QString("4096")); // the size step came before the change
    QCOMPARE(screen.md5, QString());
    QCOMPARE(screen.sha1, QString());
    QCOMPARE(screen.sha256, QString());
    QCOMPARE(m_window->Digests().Sha256Hex, std::string());
    QCOMPARE(screen.md5Colour, Yellow);
    QCOMPARE(screen.sha1Colour, Yellow);
    QVERIFY(!screen.statusEnabled);
    QCOMPARE(screen.file, QString::fromStdString(path));
}

void DropFaultTests::hostilePayloads_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("analysed");
    QTest::newRow("empty") << "empty" << false;
    QTest::newRow("only line ends") << "line ends" << false;
    QTest::newRow("bad escape") << "bad escape" << false;
    QTest::newRow("zero byte after a real name") << "zero byte" << false;
    QTest::newRow("binary noise") << "noise" << false;
    QTest::newRow("ten thousand URIs") << "10000 URIs" << false;
    QTest::newRow("ten thousand copies of one URI") << "10000 copies" << false;
    QTest::newRow("one URI among ten thousand comments") << "10000 comments" << true;
    QTest::newRow("one URI of a megabyte") << "long URI" << false;
}

void DropFaultTests::hostilePayloads()
{
    QFETCH(QString, kind);
    QFETCH(bool, analysed);
    QVERIFY(DropPath(WriteFile(m_dir, "loaded.bin", PatternBytes(300))).dropAccepted);
    Find<QLineEdit>(*m_window, "ReportField")->setText(QStringLiteral("earlier summary text"));
    const Screen before = ReadScreen(*m_window);
    const std::string loadedMd5 = m_window->Digests().Md5Hex;

    const QByteArray content = PatternBytes(500, 4);
    const std::string real = WriteFile(m_dir, "real.bin", content);
    const QByteArray uri = FileUri(real);
    QByteArray payload;
    if (kind == "line ends")
        payload = "\r\n\n\r\n";
    else if (kind == "bad escape")
        payload = uri + "%G0\r\n";
    else if (kind == "zero byte")
        // Cut at the zero byte, the name would be that of the real file.
        payload = uri + QByteArray("\0.txt\r\n", 7);
    else if (kind == "noise")
        payload = PatternBytes(4096, 5);
    else if (kind == "10000 URIs") {
        for (int i = 0; i < 10000; ++i)
            payload +=
                FileUri(QFile::encodeName(m_dir.filePath(QString("f%1").arg(i))).toStdString()) +
                "\r\n";
    } else if (kind == "10000 copies")
        payload = (uri + "\r\n").repeated(10000);
    else if (kind == "10000 comments")
        payload = QByteArray("# dragged\r\n").repeated(5000) + uri + "\r\n" +
                  QByteArray("# dragged\r\n").repeated(5000);
    else if (kind == "long URI")
        payload = uri + QByteArray(1 << 20, 'a') + "\r\n";

    Drop(payload);
    QVERIFY(m_dropInTime);
    if (!analysed) {
        QCOMPARE(Differences(before, ReadScreen(*m_window)), QStringList());
        QCOMPARE(m_window->Digests().Md5Hex, loadedMd5);
        return;
    }
    QCOMPARE(ReadScreen(*m_window).md5, Hex(content, QCryptographicHash::Md5));
    QCOMPARE(ReadScreen(*m_window).file, QString::fromStdString(real));
}

QTEST_MAIN(DropFaultTests)
#include "DropFaultTest.moc"
