// The clipboard of a Wayland session, read as a drop reads it: two reads under one bound of a
// second, through a data-control protocol on a connection of the reader's own. The compositor
// is played by a thread of the test with libwayland-server: it offers
// ext_data_control_manager_v1, zwlr_data_control_manager_v1, both or neither, and its
// selection answers, never answers, trickles, sends 2 MiB, is not text or is empty; or it
// never accepts the connection at all. Every row bounds both reads together.

#include "clipboard/ClipboardRead.h"

#include "ext-data-control-v1-server-protocol.h"
#include "wlr-data-control-unstable-v1-server-protocol.h"

#include <wayland-server.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quillon;

namespace {

// One bound shared by both reads of a drop.
constexpr std::chrono::milliseconds DropBound(1000);
// Both reads together may take up to three times the bound before the row fails.
constexpr qint64 DropLimitMs = 3000;
// The text an answering selection sends; rows expect exactly this back, so a read through the
// other protocol's text would not match.
constexpr char Digest[] = "0cc175b9c0f1b6a831c399e269772661";

/// A listening Unix socket at path; -1 on failure.
int Listen(const QByteArray& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    // The whole struct's length is passed, so the name is a path in the file system, ended by the
    // zeroed rest of the address.
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        // Any failed step closes the socket it made and reports -1, which leaves ready() false.
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

/// The compositor: its globals, and what its selection does when a client asks for the text.
class FakeCompositor {
public:
    FakeCompositor(const QByteArray& path, const QByteArray& protocols, QByteArray behaviour)
        : m_behaviour(std::move(behaviour)), m_bothProtocols(protocols == "ext+wlr")
    {
        // The socket listens before WAYLAND_DISPLAY names it, so a client's connect never finds
        // nothing there.
        const int listener = Listen(path);
        if (listener < 0)
            return;
        // With "deaf" no display is made: connections wait in the listen queue and no handshake is
        // ever answered.
        if (protocols == "deaf") {
            m_deafListener = listener; // accepts nobody
            m_ready = true;
            return;
        }
        m_display = wl_display_create();
        // If the display does not take the listener, it is closed here and ready() stays false.
        if (wl_display_add_socket_fd(m_display, listener) != 0) {
            ::close(listener);
            return;
        }
        // A seat is always offered; "seat only" matches neither "ext" nor "wlr", so it is the one
        // global then.
        wl_global_create(m_display, &wl_seat_interface, 1, this, BindSeat);
        if (protocols.contains("ext"))
            wl_global_create(m_display, &ext_data_control_manager_v1_interface, 1, this,
                             BindExtManager);
        if (protocols.contains("wlr"))
            wl_global_create(m_display, &zwlr_data_control_manager_v1_interface, 1, this,
                             BindWlrManager);
        m_ready = true;
        // Dispatching with a 20 ms timeout lets the loop see m_stop soon after the destructor sets
        // it; the flush sends the queued events at once.
        m_thread = std::thread([this] {
            wl_event_loop* loop = wl_display_get_event_loop(m_display);
            while (!m_stop) {
                wl_event_loop_dispatch(loop, 20);
                wl_display_flush_clients(m_display);
            }
        });
    }
    // The loop thread is joined first, so Receive can no longer add writers or held ends while
    // they are joined and closed. Trickle and 2 MiB writers stop on m_stop or on a failed write.
    // The display and its clients go last.
    ~FakeCompositor()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            for (std::thread& writer : m_writers)
                writer.join();
            for (const int fd : m_heldOpen)
                ::close(fd);
        }
        if (m_display != nullptr) {
            wl_display_destroy_clients(m_display);
            wl_display_destroy(m_display);
        }
        if (m_deafListener >= 0)
            ::close(m_deafListener);
    }
    FakeCompositor(const FakeCompositor&) = delete;
    FakeCompositor& operator=(const FakeCompositor&) = delete;

    bool ready() const { return m_ready; }

private:
    // Valid for the manager, device, offer and seat resources, whose user data is this compositor;
    // source resources carry none.
    static FakeCompositor& Of(wl_resource* resource)
    {
        return *static_cast<FakeCompositor*>(wl_resource_get_user_data(resource));
    }

    static void BindSeat(wl_client* client, void* data, uint32_t version, uint32_t id)
    {
        // Every seat request is accepted and ignored: the seat is there only for a client to name
        // when it asks for a data device.
        static const struct wl_seat_interface implementation = {
            [](wl_client*, wl_resource*, uint32_t) {}, [](wl_client*, wl_resource*, uint32_t) {},
            [](wl_client*, wl_resource*, uint32_t) {}, [](wl_client*, wl_resource*) {}};
        wl_resource* seat =
            wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(seat, &implementation, data, nullptr);
    }

    /// The text types the selection offers.
    std::vector<const char*> Types() const
    {
        // Without a text type the rows expect NoDigest.
        if (m_behaviour == "not text")
            return {"image/png", "application/octet-stream"};
        return {"image/png", "text/plain;charset=utf-8", "UTF8_STRING"};
    }

    /// Does with the write end of a client's pipe what the selection's owner does. Where both
    /// protocols are offered, the older one's text differs, so that the row sees which was used.
    void Receive(int fd, bool olderProtocol)
    {
        // The write end is kept open and silent, so the reader sees neither bytes nor end of file
        // and its bound runs out; the destructor closes it.
        if (m_behaviour == "silent") {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_heldOpen.push_back(fd);
            return;
        }
        // Each answer is written from a thread of its own, so a full pipe blocks only that writer
        // and never the event loop.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_writers.emplace_back([this, fd, olderProtocol] {
            // A reader that has gone makes the write fail, not the test end.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            if (m_behaviour == "answers") {
                // Only in a both-protocols compositor does the older protocol send different text;
                // the row still expects Digest, so the reader must have asked through ext.
                const QByteArray text = olderProtocol && m_bothProtocols ? "zwlr" : Digest;
                [[maybe_unused]] const ssize_t n =
                    ::write(fd, text.constData(), static_cast<size_t>(text.size()));
            } else if (m_behaviour == "trickle") {
                // One byte every 20 ms never reaches an end within the bound, so the reads count
                // as unanswered.
                while (!m_stop && ::write(fd, "a", 1) == 1)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            } else if (m_behaviour == "2 MiB") {
                // 32 chunks of 64 KiB make 2 MiB, which the rows expect to give NoDigest; a failed
                // write ends early because SIGPIPE is blocked.
                const QByteArray chunk(1 << 16, 'a');
                for (int i = 0; i < 32 && !m_stop; ++i)
                    if (::write(fd, chunk.constData(), static_cast<size_t>(chunk.size())) !=
                        chunk.size())
                        break;
            }
            ::close(fd);
        });
    }

    // ext_data_control_v1

    static void BindExtManager(wl_client* client, void* data, uint32_t version, uint32_t id)
    {
        // The first request makes a source whose only request is ignored; the second makes a
        // device and sends it the selection at once, before the client has asked for anything.
        static const struct ext_data_control_manager_v1_interface implementation = {
            [](wl_client* c, wl_resource* manager, uint32_t source) {
                static const struct ext_data_control_source_v1_interface sourceImplementation = {
                    [](wl_client*, wl_resource*, const char*) {}};
                wl_resource* created = wl_resource_create(c, &ext_data_control_source_v1_interface,
                                                          wl_resource_get_version(manager), source);
                wl_resource_set_implementation(created, &sourceImplementation, nullptr, nullptr);
            },
            [](wl_client* c, wl_resource* manager, uint32_t deviceId, wl_resource*) {
                FakeCompositor& compositor = Of(manager);
                wl_resource* device =
                    wl_resource_create(c, &ext_data_control_device_v1_interface,
                                       wl_resource_get_version(manager), deviceId);
                wl_resource_set_implementation(device, nullptr, &compositor, nullptr);
                // An empty clipboard is a selection with no offer; the rows expect Text with empty
                // text for it.
                if (compositor.m_behaviour == "empty") {
                    ext_data_control_device_v1_send_selection(device, nullptr);
                    return;
                }
                static const struct ext_data_control_offer_v1_interface offerImplementation = {
                    [](wl_client*, wl_resource* offer, const char*, int32_t fd) {
                        Of(offer).Receive(fd, false);
                    }};
                // The offer is a new object made by the server, hence the id 0; its receive
                // request hands the pipe's write end to Receive.
                wl_resource* offer = wl_resource_create(c, &ext_data_control_offer_v1_interface,
                                                        wl_resource_get_version(manager), 0);
                wl_resource_set_implementation(offer, &offerImplementation, &compositor, nullptr);
                ext_data_control_device_v1_send_data_offer(device, offer);
                for (const char* type : compositor.Types())
                    ext_data_control_offer_v1_send_offer(offer, type);
                // The offer, its types and then the selection are sent in that order, so the
                // client knows every type before the selection names the offer.
                ext_data_control_device_v1_send_selection(device, offer);
            }};
        wl_resource* manager = wl_resource_create(client, &ext_data_control_manager_v1_interface,
                                                  static_cast<int>(version), id);
        wl_resource_set_implementation(manager, &implementation, data, nullptr);
    }

    // zwlr_data_control_unstable_v1: the same under other names.

    static void BindWlrManager(wl_client* client, void* data, uint32_t version, uint32_t id)
    {
        // Unlike the ext manager, sources and offers are made at version 1 while the device takes
        // the manager's version.
        static const struct zwlr_data_control_manager_v1_interface implementation = {
            [](wl_client* c, wl_resource*, uint32_t source) {
                static const struct zwlr_data_control_source_v1_interface sourceImplementation = {
                    [](wl_client*, wl_resource*, const char*) {}};
                wl_resource* created =
                    wl_resource_create(c, &zwlr_data_control_source_v1_interface, 1, source);
                wl_resource_set_implementation(created, &sourceImplementation, nullptr, nullptr);
            },
            [](wl_client* c, wl_resource* manager, uint32_t deviceId, wl_resource*) {
                FakeCompositor& compositor = Of(manager);
                wl_resource* device =
                    wl_resource_create(c, &zwlr_data_control_device_v1_interface,
                                       wl_resource_get_version(manager), deviceId);
                wl_resource_set_implementation(device, nullptr, &compositor, nullptr);
                if (compositor.m_behaviour == "empty") {
                    zwlr_data_control_device_v1_send_selection(device, nullptr);
                    return;
                }
                static const struct zwlr_data_control_offer_v1_interface offerImplementation = {
                    [](wl_client*, wl_resource* offer, const char*, int32_t fd) {
                        // Marks the pipe as one asked for through the older protocol.
                        Of(offer).Receive(fd, true);
                    }};
                wl_resource* offer =
                    wl_resource_create(c, &zwlr_data_control_offer_v1_interface, 1, 0);
                wl_resource_set_implementation(offer, &offerImplementation, &compositor, nullptr);
                zwlr_data_control_device_v1_send_data_offer(device, offer);
                for (const char* type : compositor.Types())
                    zwlr_data_control_offer_v1_send_offer(offer, type);
                zwlr_data_control_device_v1_send_selection(device, offer);
            }};
        wl_resource* manager = wl_resource_create(client, &zwlr_data_control_manager_v1_interface,
                                                  static_cast<int>(version), id);
        wl_resource_set_implementation(manager, &implementation, data, nullptr);
    }

    // Read by writer threads without the lock; it is never changed after construction.
    QByteArray m_behaviour;
    // True only for "ext+wlr", where the older protocol sends different text.
    bool m_bothProtocols;
    // Stays null for "deaf" and when the listener could not be added.
    wl_display* m_display = nullptr;
    int m_deafListener = -1;
    bool m_ready = false;
    // Shared by the loop thread, the writer threads and the destructor.
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
    // Guards m_writers and m_heldOpen: Receive fills them on the loop thread, and the destructor
    // empties them on the test's thread.
    std::mutex m_mutex;
    std::vector<std::thread> m_writers;
    std::vector<int> m_heldOpen;
};

} // namespace

class WaylandSelectionTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void selection_data();
    void selection();

private:
    QTemporaryDir m_dir;
};

void WaylandSelectionTests::initTestCase()
{
    // Every row's socket lives in this directory.
    QVERIFY(m_dir.isValid());
    // No X display: a compositor without data-control leaves no way to read.
    qunsetenv("DISPLAY");
}

void WaylandSelectionTests::selection_data()
{
    QTest::addColumn<QByteArray>("protocols");
    QTest::addColumn<QByteArray>("behaviour");
    QTest::addColumn<int>("first"); // ClipboardOutcome of the drop's first read
    QTest::addColumn<int>("second");
    QTest::addColumn<QString>("text");

    const auto text = static_cast<int>(ClipboardOutcome::Text);
    const auto noDigest = static_cast<int>(ClipboardOutcome::NoDigest);
    const auto unanswered = static_cast<int>(ClipboardOutcome::Unanswered);
    const auto noWay = static_cast<int>(ClipboardOutcome::NoWay);
    // Three protocol sets with six behaviours each, then two rows outside that grid.
    for (const char* protocols : {"ext", "wlr", "ext+wlr"}) {
        const auto row = [&](const char* behaviour, int one, int two, const QString& read) {
            QTest::newRow(qPrintable(QString("%1: %2").arg(protocols, behaviour)))
                << QByteArray(protocols) << QByteArray(behaviour) << one << two << read;
        };
        row("answers", text, text, QString(Digest));
        row("silent", unanswered, unanswered, QString());
        row("trickle", unanswered, unanswered, QString());
        row("2 MiB", noDigest, noDigest, QString());
        row("not text", noDigest, noDigest, QString());
        row("empty", text, text, QString());
    }
    // With no data-control global there is no way to read the clipboard at all.
    QTest::newRow("neither protocol")
        << QByteArray("seat only") << QByteArray("answers") << noWay << noWay << QString();
    // Both reads wait on a connection that is never answered, so both come back unanswered by
    // their bound.
    QTest::newRow("compositor never accepts")
        << QByteArray("deaf") << QByteArray() << unanswered << unanswered << QString();
}

void WaylandSelectionTests::selection()
{
    QFETCH(QByteArray, protocols);
    QFETCH(QByteArray, behaviour);
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(QString, text);

    // A fresh name per row, so no row connects to a socket path left by an earlier row.
    static int rows = 0;
    const QByteArray socket =
        QFile::encodeName(m_dir.path()) + "/wayland-" + QByteArray::number(++rows);
    FakeCompositor compositor(socket, protocols, behaviour);
    QVERIFY(compositor.ready());
    // Set only after ready(), so the reader finds a socket that already listens.
    qputenv("WAYLAND_DISPLAY", socket);

    QElapsedTimer clock;
    clock.start();
    // The clock covers the construction and both reads, as one drop makes them.
    ClipboardReads reads(DropBound);
    const ClipboardReading one = reads.Read();
    const ClipboardReading two = reads.Read();
    const qint64 took = clock.elapsed();
    qInfo("the drop's two reads took %lld ms", took);
    QCOMPARE(static_cast<int>(one.outcome), first);
    QCOMPARE(one.text, text);
    QCOMPARE(static_cast<int>(two.outcome), second);
    QCOMPARE(two.text, text);
    // Checked after the outcomes, so a failing row still reports what each read came to.
    QVERIFY2(took < DropLimitMs, "a read waited past the drop's bound");
}

// Runs under a core application with no GUI, so only the compositor played here answers.
QTEST_GUILESS_MAIN(WaylandSelectionTests)
#include "WaylandSelectionTest.moc"
