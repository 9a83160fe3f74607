// The clipboard of an X11 session, read as a drop reads it: two reads under one bound of a
// second. The clipboard's owner is clipboard_tool on a private Xvfb, answering, silent,
// refusing, sending incrementally, sending 2 MiB, or answering from inside a server grab;
// the X server itself is also played by a thread of the test that misbehaves on purpose.
// Every row bounds both reads together at about the bound plus a margin.

#include "ChildProcess.h"
#include "DropReads.h"
#include "clipboard/ClipboardRead.h"
#include "clipboard/DragRead.h"

#include <QElapsedTimer>
#include <QtTest>
#include <atomic>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace quillon;
using namespace quillon::test;

namespace {

/// An X server played by a thread: it listens on the abstract socket of a display number no
/// server uses, accepts, and then does as behaviour says. It counts the connections.
class FakeXServer {
public:
    explicit FakeXServer(QByteArray behaviour) : m_behaviour(std::move(behaviour))
    {
        for (unsigned number = 600; number < 700 && m_number == 0; ++number) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
                continue;
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const QByteArray name = "/tmp/.X11-unix/X" + QByteArray::number(number);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + 1, name.constData(), static_cast<size_t>(name.size()));
            const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 +
                                                       static_cast<size_t>(name.size()));
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                ::listen(fd, 0) == 0) {
                m_listener = fd;
                m_number = number;
            } else {
                ::close(fd);
            }
        }
        if (m_behaviour == "queue full") {
            // Connections that nobody accepts fill the server's queue.
            for (int i = 0; i < 64; ++i) {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                sockaddr_un address{};
                socklen_t length = sizeof address;
                ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
                if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
                    ::close(fd);
                    break;
                }
                m_queued.push_back(fd);
            }
            return;
        }
        m_thread = std::thread([this] { Serve(); });
    }
    ~FakeXServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (const int fd : m_queued)
            ::close(fd);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    FakeXServer(const FakeXServer&) = delete;
    FakeXServer& operator=(const FakeXServer&) = delete;

    QByteArray display() const { return ":" + QByteArray::number(m_number); }
    int accepted() const { return m_accepted; }
    bool listening() const { return m_number != 0; }

private:
    /// A successful set-up answer with no screens, in this machine's byte order.
    static QByteArray SetupAnswer()
    {
        QByteArray answer(40, '\0');
        answer[0] = 1; // success
        const uint16_t major = 11;
        const uint16_t words = 8;
        std::memcpy(answer.data() + 2, &major, 2);
        std::memcpy(answer.data() + 6, &words, 2);
        const uint32_t idBase = 0x200000;
        const uint32_t idMask = 0x1fffff;
        std::memcpy(answer.data() + 12, &idBase, 4);
        std::memcpy(answer.data() + 16, &idMask, 4);
        const uint16_t maximumRequest = 65535;
        std::memcpy(answer.data() + 26, &maximumRequest, 2);
        return answer;
    }

    bool WaitReadable(int fd)
    {
        while (!m_stop) {
            pollfd wait{fd, POLLIN, 0};
            if (::poll(&wait, 1, 20) > 0)
                return true;
        }
        return false;
    }

    void Serve()
    {
        std::vector<int> clients;
        while (WaitReadable(m_listener)) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            ++m_accepted;
            clients.push_back(client);
            if (m_behaviour == "hang-up at once") {
                ::close(clients.back());
                clients.pop_back();
                continue;
            }
            char request[256];
            if (!WaitReadable(client) || ::recv(client, request, sizeof request, 0) <= 0)
                continue;
            const QByteArray answer = SetupAnswer();
            if (m_behaviour == "part of the set-up answer")
                ::send(client, answer.constData(), 12, MSG_NOSIGNAL);
            if (m_behaviour == "set-up, then hang-up" || m_behaviour == "set-up, then silent")
                ::send(client, answer.constData(), static_cast<size_t>(answer.size()),
                       MSG_NOSIGNAL);
            if (m_behaviour == "set-up, then hang-up") {
                ::close(clients.back());
                clients.pop_back();
            }
        }
        for (const int fd : clients)
            ::close(fd);
    }

    QByteArray m_behaviour;
    int m_listener = -1;
    unsigned m_number = 0;
    std::vector<int> m_queued;
    std::atomic<int> m_accepted = 0;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

} // namespace

class X11SelectionTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void owner_data();
    void owner();
    void theOwnerGoneTheNextDropReadsAsUsual();
    void theSecondReadAsksAfresh_data();
    void theSecondReadAsksAfresh();
    void dragList_data();
    void dragList();
    void displayNames_data();
    void displayNames();
    void hostileServer_data();
    void hostileServer();

private:
    ChildProcess m_xvfb;
    QByteArray m_display;
    unsigned m_number = 0;
};

void X11SelectionTests::initTestCase()
{
    if (QStandardPaths::findExecutable("Xvfb").isEmpty())
        QSKIP("Xvfb is missing: run scripts/deps.sh");
    qunsetenv("WAYLAND_DISPLAY");
    QVERIFY(m_xvfb.Start(
        {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", "640x480x24"}));
    const QByteArray number = m_xvfb.ReadLine(30000).trimmed();
    QVERIFY(!number.isEmpty());
    m_number = number.toUInt();
    m_display = ":" + number;
    qputenv("DISPLAY", m_display);
}

void X11SelectionTests::owner_data()
{
    QTest::addColumn<QByteArray>("behaviour");
    QTest::addColumn<int>("first");  // ClipboardOutcome of the drop's first read
    QTest::addColumn<int>("second"); // and of its second
    QTest::addColumn<QString>("text");

    const auto text = static_cast<int>(ClipboardOutcome::Text);
    const auto noDigest = static_cast<int>(ClipboardOutcome::NoDigest);
    const auto unanswered = static_cast<int>(ClipboardOutcome::Unanswered);
    const QString digest = "0cc175b9c0f1b6a831c399e269772661";
    QTest::newRow("no owner") << QByteArray() << text << text << QString();
    QTest::newRow("answers") << QByteArray("text") << text << text << digest;
    QTest::newRow("refuses: not text") << QByteArray("refuse") << noDigest << noDigest << QString();
    QTest::newRow("silent") << QByteArray("silent") << unanswered << unanswered << QString();
    QTest::newRow("incremental, trickling")
        << QByteArray("incr") << noDigest << noDigest << QString();
    QTest::newRow("2 MiB at once") << QByteArray("huge") << noDigest << noDigest << QString();
    QTest::newRow("answers, having grabbed the server")
        << QByteArray("grab") << unanswered << unanswered << QString();
}

void X11SelectionTests::owner()
{
    QFETCH(QByteArray, behaviour);
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(QString, text);

    // A drop that ran out of time where the owner should have answered is made again with a
    // fresh owner, three times at most, before the row judges it.
    std::unique_ptr<ChildProcess> owner;
    DropReads drop;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        owner = std::make_unique<ChildProcess>();
        if (!behaviour.isEmpty()) {
            QVERIFY(owner->Start({QStringLiteral(QUILLON_CLIPBOARD_TOOL), "hold",
                                  QString::fromLatin1(behaviour), text}));
            QCOMPARE(owner->ReadLine(30000), QByteArray("owned"));
        }
        drop = LoggedDrop();
        if (Judgeable(drop, first, second))
            break;
        qInfo("attempt %d: the owner did not answer within the bound", attempt);
    }
    CheckDrop(drop, first, second, text);
    if (QTest::currentTestFailed())
        return;
    // A grab ends with its client; the next row finds the server free.
    owner->CloseInput();
    QVERIFY(owner->WaitForExit(10000));
}

void X11SelectionTests::theOwnerGoneTheNextDropReadsAsUsual()
{
    {
        ChildProcess silent;
        QVERIFY(silent.Start({QStringLiteral(QUILLON_CLIPBOARD_TOOL), "hold", "silent"}));
        QCOMPARE(silent.ReadLine(30000), QByteArray("owned"));
        QCOMPARE(Drop().first.outcome, ClipboardOutcome::Unanswered);
    }
    ChildProcess owner;
    QVERIFY(owner.Start({QStringLiteral(QUILLON_CLIPBOARD_TOOL), "hold", "text", "after"}));
    QCOMPARE(owner.ReadLine(30000), QByteArray("owned"));
    const DropReads drop = Drop();
    QCOMPARE(drop.first.outcome, ClipboardOutcome::Text);
    QCOMPARE(drop.first.text, QString("after"));
    QCOMPARE(drop.second.text, QString("after"));
}

void X11SelectionTests::theSecondReadAsksAfresh_data()
{
    QTest::addColumn<QString>("next"); // who holds the clipboard at the second read
    QTest::addColumn<QString>("text"); // what the second read finds
    QTest::newRow("another owner") << "after"
                                   << "after";
    QTest::newRow("nobody") << QString() << QString();
}

// A drop's reads share one connection to the X server; what the user copies between them is
// what the second one finds.
void X11SelectionTests::theSecondReadAsksAfresh()
{
    QFETCH(QString, next);
    QFETCH(QString, text);

    // A first read that ran out of time (the owner was slow, as on a loaded machine) starts
    // the row over with a fresh owner, three times at most.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        ChildProcess first;
        QVERIFY(first.Start({QStringLiteral(QUILLON_CLIPBOARD_TOOL), "hold", "text", "before"}));
        QCOMPARE(first.ReadLine(30000), QByteArray("owned"));
        ClipboardReads reads(DropBound);
        const ClipboardReading before = reads.Read();
        if (before.outcome == ClipboardOutcome::Unanswered) {
            qInfo("attempt %d: the owner did not answer within the bound", attempt);
            continue;
        }
        QCOMPARE(before.outcome, ClipboardOutcome::Text);
        QCOMPARE(before.text, QString("before"));

        ChildProcess second;
        if (next.isEmpty()) {
            first.CloseInput();
            QVERIFY(first.WaitForExit(10000));
        } else {
            QVERIFY(second.Start({QStringLiteral(QUILLON_CLIPBOARD_TOOL), "hold", "text", next}));
            QCOMPARE(second.ReadLine(30000), QByteArray("owned"));
        }
        const ClipboardReading after = reads.Read();
        if (after.outcome == ClipboardOutcome::Unanswered) {
            qInfo("attempt %d: the owner did not answer within the bound", attempt);
            continue;
        }
        QCOMPARE(after.outcome, ClipboardOutcome::Text);
        QCOMPARE(after.text, text);
        return;
    }
    QFAIL("no owner answered within the bound in three attempts");
}

void X11SelectionTests::dragList_data()
{
    QTest::addColumn<QByteArray>("behaviour"); // of the drag's source; empty for no drag
    QTest::addColumn<QByteArray>("list");      // what the source holds
    QTest::addColumn<bool>("read");            // whether the list comes through

    const QByteArray list = "file:///tmp/a%20b.iso\r\n";
    QTest::newRow("no drag") << QByteArray() << QByteArray() << false;
    QTest::newRow("answers") << QByteArray("text") << list << true;
    QTest::newRow("refuses") << QByteArray("refuse") << list << false;
    QTest::newRow("silent") << QByteArray("silent") << list << false;
    QTest::newRow("incremental, trickling") << QByteArray("incr") << list << false;
    QTest::newRow("2 MiB at once") << QByteArray("huge") << list << false;
    QTest::newRow("answers, having grabbed the server") << QByteArray("grab") << list << false;
}

void X11SelectionTests::dragList()
{
    QFETCH(QByteArray, behaviour);
    QFETCH(QByteArray, list);
    QFETCH(bool, read);

    // A list that should have come and did not is asked for again from a fresh source, three
    // times at most: a loaded machine may keep the source from answering within the bound.
    std::unique_ptr<ChildProcess> source;
    std::optional<QByteArray> got;
    qint64 tookMs = 0;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        source = std::make_unique<ChildProcess>();
        if (!behaviour.isEmpty()) {
            QVERIFY(source->Start({QStringLiteral(QUILLON_CLIPBOARD_TOOL), "hold-drag",
                                   QString::fromLatin1(behaviour), QString::fromLatin1(list)}));
            QCOMPARE(source->ReadLine(30000), QByteArray("owned"));
        }
        QElapsedTimer clock;
        clock.start();
        got = ReadX11DragUriList(m_display, 1 << 20, std::chrono::steady_clock::now() + DropBound);
        tookMs = clock.elapsed();
        qInfo("attempt %d: the read took %lld ms", attempt, tookMs);
        if (got || !read)
            break;
    }
    QVERIFY2(tookMs < DropLimitMs, "the read waited past its bound");
    QCOMPARE(got.has_value(), read);
    if (read)
        QCOMPARE(*got, list);
    source->CloseInput();
    QVERIFY(source->WaitForExit(10000));
}

void X11SelectionTests::displayNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("reached");

    const QByteArray n = QByteArray::number(m_number);
    QTest::newRow(":N") << ":" + n << true;
    QTest::newRow(":N.0") << ":" + n + ".0" << true;
    QTest::newRow("unix:N") << "unix:" + n << true;
    QTest::newRow("unix:N.0") << "unix:" + n + ".0" << true;
    // Longer than a socket address: the X libraries read it as display N.
    QTest::newRow("a hundred zeros before N") << ":" + QByteArray(100, '0') + n << true;
    QTest::newRow("remote host") << "localhost:" + n << false;
    QTest::newRow("not a display") << QByteArray("quillon") << false;
}

void X11SelectionTests::displayNames()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, reached);
    ChildProcess owner;
    QVERIFY(owner.Start({QStringLiteral(QUILLON_CLIPBOARD_TOOL), "hold", "text", "named"}));
    QCOMPARE(owner.ReadLine(30000), QByteArray("owned"));
    qputenv("DISPLAY", name);
    const ClipboardReading reading =
        ReadDesktopClipboard(std::chrono::steady_clock::now() + DropBound);
    qputenv("DISPLAY", m_display);
    QCOMPARE(reading.outcome, reached ? ClipboardOutcome::Text : ClipboardOutcome::NoWay);
    QCOMPARE(reading.text, reached ? QString("named") : QString());
}

void X11SelectionTests::hostileServer_data()
{
    QTest::addColumn<QByteArray>("behaviour");
    for (const char* behaviour :
         {"queue full", "hang-up at once", "silent set-up", "part of the set-up answer",
          "set-up, then hang-up", "set-up, then silent"})
        QTest::newRow(behaviour) << QByteArray(behaviour);
}

void X11SelectionTests::hostileServer()
{
    QFETCH(QByteArray, behaviour);
    FakeXServer server(behaviour);
    QVERIFY(server.listening());
    qputenv("DISPLAY", server.display());
    const DropReads drop = Drop();
    qputenv("DISPLAY", m_display);
    qInfo("the drop's two reads took %lld ms", drop.tookMs);
    QCOMPARE(drop.first.outcome, ClipboardOutcome::Unanswered);
    QCOMPARE(drop.second.outcome, ClipboardOutcome::Unanswered);
    QVERIFY2(drop.tookMs < DropLimitMs, "a read waited past the drop's bound");
    // A server that failed the drop's first read is not asked again by its second.
    QVERIFY(server.accepted() <= 1);
}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    X11SelectionTests tests;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tests, argc, argv);
}

#include "X11SelectionTest.moc"
