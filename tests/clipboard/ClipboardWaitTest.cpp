// The clipboard reader's waits on another program, over pipes and socket pairs whose other end
// a thread of the test plays: it ends, keeps silent, trickles, sends too much or hangs up. Each
// wait must come back with the right verdict, and by its deadline. Also the X display names as the
// X libraries read them, and connections to a server that takes none.

#include "clipboard/detail/Waiting.h"
#include "clipboard/detail/XDisplay.h"

#include <QElapsedTimer>
#include <QtTest>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace quillon;

namespace {

constexpr std::chrono::milliseconds Bound(500);
// What a wait may take past its deadline on a loaded machine: far less than a blocked read.
constexpr qint64 MarginMs = 2500;

Deadline DeadlineFromNow()
{
    return std::chrono::steady_clock::now() + Bound;
}

/// The writing end of a pipe or of a socket pair, played by a thread: chunks of chunkBytes,
/// count times (-1: until the reader goes), pauseMs apart, then it closes its end or keeps it
/// open.
class Writer {
public:
    Writer(bool pipe, int chunkBytes, int count, int pauseMs, bool closes)
    {
        int ends[2];
        if ((pipe ? ::pipe2(ends, O_CLOEXEC)
                  : ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends)) != 0)
            qFatal("no pipe");
        m_reader = Descriptor(ends[0]);
        const int fd = ends[1];
        m_thread = std::thread([this, fd, chunkBytes, count, pauseMs, closes] {
            // A write to a pipe whose reader has gone fails here instead of ending the test.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            const QByteArray chunk(chunkBytes, 'x');
            for (int i = 0; (count < 0 || i < count) && !m_stop; ++i) {
                if (chunkBytes > 0 && ::write(fd, chunk.constData(),
                                              static_cast<size_t>(chunk.size())) != chunk.size())
                    break;
                if (pauseMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            }
            // Keeps its end open, when asked to, until the reader's end is gone.
            while (!closes && !m_stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::close(fd);
        });
    }
    ~Writer()
    {
        m_reader = Descriptor();
        m_stop = true;
        m_thread.join();
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    int fd() const { return m_reader.get(); }

private:
    Descriptor m_reader;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

/// A listening Unix socket under a free abstract name; it accepts nobody.
struct Listener {
    Descriptor socket;
    QByteArray name;
};

Listener Listen(int backlog)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const QByteArray name = QByteArray(1, '\0') + "quillon-test-" +
                                QByteArray::number(::getpid()) + "-" + QByteArray::number(attempt);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                                   static_cast<size_t>(name.size()));
        if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
            ::listen(socket.get(), backlog) == 0)
            return {std::move(socket), name};
    }
    qFatal("no free abstract socket name");
}

} // namespace

class ClipboardWaitTests : public QObject {
    Q_OBJECT

private slots:
    void readHelpers_data();
    void readHelpers();
    void connectUnix_data();
    void connectUnix();
    void localDisplayNumber_data();
    void localDisplayNumber();
    void socketPathsAreBuiltFromTheNumber();
    void writeToAGoneReaderDoesNotEndTheProcess();
};

void ClipboardWaitTests::readHelpers_data()
{
    QTest::addColumn<bool>("pipe");
    QTest::addColumn<int>("chunkBytes");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("toEnd");     // ReadEnd of ReadToEnd
    QTest::addColumn<int>("toEndSize"); // its bytes, when Complete
    QTest::addColumn<int>("exactSize"); // what ReadExactly asks for
    QTest::addColumn<bool>("exactly");  // whether it gets them

    const int mib = 1 << 20;
    const auto complete = static_cast<int>(ReadEnd::Complete);
    const auto tooLong = static_cast<int>(ReadEnd::TooLong);
    const auto unanswered = static_cast<int>(ReadEnd::Unanswered);
    // The text comes through a pipe (Wayland) and the X server's answers through a socket;
    // each says that its writer has gone in its own way.
    for (const bool pipe : {false, true}) {
        const QString channel = pipe ? "pipe: " : "socket pair: ";
        QTest::newRow(qPrintable(channel + "end of file"))
            << pipe << 40 << 1 << 0 << true << mib << complete << 40 << 40 << true;
        QTest::newRow(qPrintable(channel + "end of file before all that was asked"))
            << pipe << 40 << 1 << 0 << true << mib << complete << 40 << 41 << false;
        QTest::newRow(qPrintable(channel + "hang-up at once"))
            << pipe << 0 << 0 << 0 << true << mib << complete << 0 << 8 << false;
        QTest::newRow(qPrintable(channel + "silent"))
            << pipe << 0 << 0 << 0 << false << mib << unanswered << 0 << 8 << false;
        QTest::newRow(qPrintable(channel + "trickle"))
            << pipe << 1 << -1 << 20 << false << mib << unanswered << 0 << mib << false;
        QTest::newRow(qPrintable(channel + "slow but whole"))
            << pipe << 10 << 4 << 20 << true << mib << complete << 40 << 40 << true;
        QTest::newRow(qPrintable(channel + "over 1 MiB, writer stays"))
            << pipe << 65536 << 32 << 0 << false << mib << tooLong << 0 << 8 << true;
        QTest::newRow(qPrintable(channel + "over 1 MiB, then end"))
            << pipe << 65536 << 32 << 0 << true << mib << tooLong << 0 << 2 * mib << true;
        QTest::newRow(qPrintable(channel + "exactly 1 MiB, then end"))
            << pipe << 65536 << 16 << 0 << true << mib << complete << mib << mib << true;
        QTest::newRow(qPrintable(channel + "one byte past the limit"))
            << pipe << 1025 << 1 << 0 << true << 1024 << tooLong << 0 << 1025 << true;
    }
}

void ClipboardWaitTests::readHelpers()
{
    QFETCH(bool, pipe);
    QFETCH(int, chunkBytes);
    QFETCH(int, count);
    QFETCH(int, pauseMs);
    QFETCH(bool, closes);
    QFETCH(int, limit);
    QFETCH(int, toEnd);
    QFETCH(int, toEndSize);
    QFETCH(int, exactSize);
    QFETCH(bool, exactly);

    {
        Writer writer(pipe, chunkBytes, count, pauseMs, closes);
        QElapsedTimer clock;
        clock.start();
        const ReadResult result = ReadToEnd(writer.fd(), DeadlineFromNow(), limit);
        const qint64 took = clock.elapsed();
        QCOMPARE(static_cast<int>(result.end), toEnd);
        QCOMPARE(result.bytes.size(), toEnd == static_cast<int>(ReadEnd::Complete) ? toEndSize : 0);
        QVERIFY2(took < Bound.count() + MarginMs, qPrintable(QString::number(took)));
    }
    {
        Writer writer(pipe, chunkBytes, count, pauseMs, closes);
        QElapsedTimer clock;
        clock.start();
        const std::optional<QByteArray> bytes =
            ReadExactly(writer.fd(), exactSize, DeadlineFromNow());
        const qint64 took = clock.elapsed();
        QCOMPARE(bytes.has_value(), exactly);
        if (bytes)
            QCOMPARE(bytes->size(), exactSize);
        QVERIFY2(took < Bound.count() + MarginMs, qPrintable(QString::number(took)));
    }
}

void ClipboardWaitTests::connectUnix_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("end");

    QTest::newRow("listening") << "listening" << static_cast<int>(ConnectEnd::Connected);
    QTest::newRow("queue full, never accepts")
        << "queue full" << static_cast<int>(ConnectEnd::Unanswered);
    QTest::newRow("nothing there") << "nothing" << static_cast<int>(ConnectEnd::NoServer);
    QTest::newRow("file that is no socket") << "file" << static_cast<int>(ConnectEnd::NoServer);
    QTest::newRow("name too long for an address")
        << "too long" << static_cast<int>(ConnectEnd::NoServer);
}

void ClipboardWaitTests::connectUnix()
{
    QFETCH(QString, server);
    QFETCH(int, end);

    Listener listener = Listen(0);
    QByteArray path = listener.name;
    std::vector<Descriptor> queued;
    if (server == "queue full") {
        // Connections that the server never accepts fill its queue.
        for (int i = 0; i < 64; ++i) {
            Connection extra = ConnectUnix(listener.name, DeadlineFromNow());
            if (extra.end != ConnectEnd::Connected)
                break;
            queued.push_back(std::move(extra.socket));
        }
        QVERIFY(!queued.empty());
    } else if (server == "nothing") {
        path = listener.name + "-nobody";
    } else if (server == "file") {
        path = QFile::encodeName(QCoreApplication::applicationFilePath());
    } else if (server == "too long") {
        path = "/tmp/" + QByteArray(200, 'x');
    }
    QElapsedTimer clock;
    clock.start();
    const Connection connection = ConnectUnix(path, DeadlineFromNow());
    const qint64 took = clock.elapsed();
    QCOMPARE(static_cast<int>(connection.end), end);
    QCOMPARE(static_cast<bool>(connection.socket), end == static_cast<int>(ConnectEnd::Connected));
    QVERIFY2(took < Bound.count() + MarginMs, qPrintable(QString::number(took)));
}

void ClipboardWaitTests::localDisplayNumber_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("number"); // -1: not a local display

    QTest::newRow(":0") << QByteArray(":0") << 0;
    QTest::newRow(":12.3") << QByteArray(":12.3") << 12;
    QTest::newRow("unix:7") << QByteArray("unix:7") << 7;
    QTest::newRow("unix:7.1") << QByteArray("unix:7.1") << 7;
    QTest::newRow("leading zeros") << QByteArray(":007") << 7;
    QTest::newRow("a hundred leading zeros") << ":" + QByteArray(100, '0') + "5" << 5;
    QTest::newRow("a thousand leading zeros, screen") << ":" + QByteArray(1000, '0') + "42.0" << 42;
    QTest::newRow("largest number") << QByteArray(":2147483647") << 2147483647;
    QTest::newRow("number too large") << QByteArray(":2147483648") << -1;
    QTest::newRow("number far too large") << ":" + QByteArray(40, '9') << -1;
    QTest::newRow("remote host") << QByteArray("host:0") << -1;
    QTest::newRow("localhost over TCP") << QByteArray("localhost:0") << -1;
    QTest::newRow("IPv6 host") << QByteArray("::1:0") << -1;
    QTest::newRow("empty") << QByteArray() << -1;
    QTest::newRow("colon alone") << QByteArray(":") << -1;
    QTest::newRow("unix without number") << QByteArray("unix:") << -1;
    QTest::newRow("letters") << QByteArray(":x") << -1;
    QTest::newRow("sign") << QByteArray(":-1") << -1;
    QTest::newRow("screen not a number") << QByteArray(":0.x") << -1;
    QTest::newRow("empty screen") << QByteArray(":0.") << -1;
    QTest::newRow("no colon") << QByteArray("0") << -1;
    QTest::newRow("a path") << QByteArray("/tmp/.X11-unix/X0:0") << -1;
}

void ClipboardWaitTests::localDisplayNumber()
{
    QFETCH(QByteArray, name);
    QFETCH(int, number);
    const std::optional<unsigned> found = LocalDisplayNumber(name);
    QCOMPARE(found ? static_cast<int>(*found) : -1, number);
}

void ClipboardWaitTests::socketPathsAreBuiltFromTheNumber()
{
    // The name's digits are never copied into an address: however long the name, the paths
    // are those of the number.
    const std::optional<unsigned> number = LocalDisplayNumber(":" + QByteArray(100, '0') + "5");
    QVERIFY(number);
    const QList<QByteArray> paths = DisplaySocketPaths(*number);
    QCOMPARE(paths, (QList<QByteArray>{QByteArray("\0/tmp/.X11-unix/X5", 18),
                                       QByteArray("/tmp/.X11-unix/X5")}));
    QCOMPARE(DisplaySocketPaths(2147483647).last(), QByteArray("/tmp/.X11-unix/X2147483647"));
}

void ClipboardWaitTests::writeToAGoneReaderDoesNotEndTheProcess()
{
    int pair[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const Descriptor writer(pair[0]);
    ::close(pair[1]);
    {
        const SigpipeBlocked quiet;
        // A plain write, as libxcb makes it: without the guard SIGPIPE would end this test.
        QCOMPARE(::write(writer.get(), "x", 1), -1);
        QCOMPARE(errno, EPIPE);
    }
    sigset_t pending;
    sigemptyset(&pending);
    QCOMPARE(sigpending(&pending), 0);
    QCOMPARE(sigismember(&pending, SIGPIPE), 0);
    sigset_t mask;
    QCOMPARE(pthread_sigmask(SIG_SETMASK, nullptr, &mask), 0);
    QCOMPARE(sigismember(&mask, SIGPIPE), 0);
}

QTEST_GUILESS_MAIN(ClipboardWaitTests)
#include "ClipboardWaitTest.moc"
