// wayland_drag_source_tool BEHAVIOUR MILLISECONDS URI-LIST: a drag source of the Wayland
// compositor in WAYLAND_DISPLAY, as a file manager's drag is: a small window of its own, titled
// "drag source", from which a press of the pointer's button starts a drag (wl_data_device)
// offering text/uri-list with the copy action. Asked for the list, it does as BEHAVIOUR says:
//   answer    writes URI-LIST at once and closes the pipe
//   silent    never writes, and keeps the pipe open
//   trickle   writes 4 bytes of URI-LIST every 0.5 s, and closes the pipe after the last
// It runs until MILLISECONDS after it was first asked for the list (after the drag started, when
// it never is); a source that answers ends as soon as the drag is over. It prints one line per
// step, in order: "shown" (its window is on the screen), "dragging" (the compositor took the drag),
// "target MIME" (what the window under the pointer accepts), "asked MIME" (a request for its data),
// "dropped", "finished", "cancelled", and "done" at its end. Exit code 1 when no press came within
// 30 s.

#include "ToolLines.h"
#include "xdg-shell-client-protocol.h"

#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <wayland-client.h>

namespace {

using quillon::test::MillisecondsUntil;
using quillon::test::Say;

using Clock = std::chrono::steady_clock;

constexpr int Side = 160; // the window's width and height, fixed, so that sway floats it

/// Owns a file descriptor; closes it when it goes out of scope.
class FileHandle {
public:
    explicit FileHandle(int fd = -1) : m_fd(fd) {}
    ~FileHandle() { Close(); }
    FileHandle(FileHandle&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept
    {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
        return *this;
    }
    int get() const { return m_fd; }
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

/// A pipe that the source writes to, or holds open.
struct Delivery {
    FileHandle pipe;
    qsizetype sent = 0;
    Clock::time_point nextAt;
};

struct Client {
    QByteArray behaviour;
    QByteArray uriList;

    wl_display* display = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    wl_seat* seat = nullptr;
    wl_data_device_manager* manager = nullptr;
    uint32_t managerVersion = 0;
    xdg_wm_base* shell = nullptr;

    wl_surface* surface = nullptr;
    xdg_surface* shellSurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    wl_pointer* pointer = nullptr;
    wl_data_device* device = nullptr;
    wl_data_source* source = nullptr;
    wl_registry* registry = nullptr;
    wl_buffer* buffer = nullptr;
    std::vector<wl_data_offer*> offers; // the compositor's, of its own drag and of the selection
    bool configured = false;

    std::optional<uint32_t> pressSerial;
    std::optional<Clock::time_point> dragStarted;
    std::optional<Clock::time_point> firstAsked;
    bool dragOver = false; // finished or cancelled
    std::vector<Delivery> deliveries;

    /// Writes what is due to each pipe; false when nothing is left to write.
    bool Deliver()
    {
        bool pending = false;
        for (Delivery& delivery : deliveries) {
            if (delivery.pipe.get() < 0 || behaviour == "silent")
                continue;
            if (Clock::now() < delivery.nextAt) {
                pending = true;
                continue;
            }
            const qsizetype size = behaviour == "trickle" ? 4 : uriList.size();
            const QByteArray piece = uriList.mid(delivery.sent, size);
            const ssize_t n =
                ::write(delivery.pipe.get(), piece.constData(), static_cast<size_t>(piece.size()));
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                delivery.pipe.Close(); // the reader went away
                continue;
            }
            delivery.sent += std::max<ssize_t>(n, 0);
            if (delivery.sent >= uriList.size()) {
                delivery.pipe.Close();
                continue;
            }
            delivery.nextAt =
                Clock::now() + std::chrono::milliseconds(behaviour == "trickle" ? 500 : 0);
            pending = true;
        }
        return pending;
    }
    std::optional<Clock::time_point> NextDelivery() const
    {
        std::optional<Clock::time_point> next;
        for (const Delivery& delivery : deliveries)
            if (delivery.pipe.get() >= 0 && behaviour != "silent" &&
                (!next || delivery.nextAt < *next))
                next = delivery.nextAt;
        return next;
    }
};

// The listeners: libwayland aborts at an event whose entry is empty, so every event of the
// versions bound has a function, most of them doing nothing. Each is filled by name from an empty
// one: later releases of the protocols add entries, for versions that are not bound here.

void Ping(void* /*data*/, xdg_wm_base* shell, uint32_t serial)
{
    xdg_wm_base_pong(shell, serial);
}
const xdg_wm_base_listener ShellListener = [] {
    xdg_wm_base_listener listener{};
    listener.ping = Ping;
    return listener;
}();

void Configure(void* data, xdg_surface* shellSurface, uint32_t serial)
{
    xdg_surface_ack_configure(shellSurface, serial);
    static_cast<Client*>(data)->configured = true;
}
const xdg_surface_listener ShellSurfaceListener = [] {
    xdg_surface_listener listener{};
    listener.configure = Configure;
    return listener;
}();

void ToplevelConfigure(void*, xdg_toplevel*, int32_t, int32_t, wl_array*) {}
void ToplevelClose(void*, xdg_toplevel*) {}
const xdg_toplevel_listener ToplevelListener = [] {
    xdg_toplevel_listener listener{};
    listener.configure = ToplevelConfigure;
    listener.close = ToplevelClose;
    return listener;
}();

void PointerEnter(void*, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t) {}
void PointerLeave(void*, wl_pointer*, uint32_t, wl_surface*) {}
void PointerMotion(void*, wl_pointer*, uint32_t, wl_fixed_t, wl_fixed_t) {}
void PointerButton(void* data, wl_pointer*, uint32_t serial, uint32_t, uint32_t, uint32_t state)
{
    auto* client = static_cast<Client*>(data);
    if (state == WL_POINTER_BUTTON_STATE_PRESSED && !client->dragStarted)
        client->pressSerial = serial;
}
void PointerAxis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}
void PointerFrame(void*, wl_pointer*) {}
void PointerAxisSource(void*, wl_pointer*, uint32_t) {}
void PointerAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
void PointerAxisDiscrete(void*, wl_pointer*, uint32_t, int32_t) {}
const wl_pointer_listener PointerListener = [] {
    wl_pointer_listener listener{};
    listener.enter = PointerEnter;
    listener.leave = PointerLeave;
    listener.motion = PointerMotion;
    listener.button = PointerButton;
    listener.axis = PointerAxis;
    listener.frame = PointerFrame;
    listener.axis_source = PointerAxisSource;
    listener.axis_stop = PointerAxisStop;
    listener.axis_discrete = PointerAxisDiscrete;
    return listener;
}();

void Capabilities(void* data, wl_seat* seat, uint32_t capabilities)
{
    auto* client = static_cast<Client*>(data);
    if ((capabilities & WL_SEAT_CAPABILITY_POINTER) != 0 && client->pointer == nullptr) {
        client->pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(client->pointer, &PointerListener, client);
    }
}
void SeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener SeatListener = [] {
    wl_seat_listener listener{};
    listener.capabilities = Capabilities;
    listener.name = SeatName;
    return listener;
}();

// The source's own data device hears of offers (its own drag over its own window, another
// program's selection); it takes none of them.
void DeviceOffer(void* data, wl_data_device*, wl_data_offer* offer)
{
    static_cast<Client*>(data)->offers.push_back(offer);
}
void DeviceEnter(void*, wl_data_device*, uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t,
                 wl_data_offer*)
{}
void DeviceLeave(void*, wl_data_device*) {}
void DeviceMotion(void*, wl_data_device*, uint32_t, wl_fixed_t, wl_fixed_t) {}
void DeviceDrop(void*, wl_data_device*) {}
void DeviceSelection(void*, wl_data_device*, wl_data_offer*) {}
const wl_data_device_listener DeviceListener = [] {
    wl_data_device_listener listener{};
    listener.data_offer = DeviceOffer;
    listener.enter = DeviceEnter;
    listener.leave = DeviceLeave;
    listener.motion = DeviceMotion;
    listener.drop = DeviceDrop;
    listener.selection = DeviceSelection;
    return listener;
}();

void SourceTarget(void*, wl_data_source*, const char* mimeType)
{
    Say(QByteArray("target ") + (mimeType != nullptr ? mimeType : "none"));
}
void SourceSend(void* data, wl_data_source*, const char* mimeType, int32_t fd)
{
    auto* client = static_cast<Client*>(data);
    Say(QByteArray("asked ") + mimeType);
    if (!client->firstAsked)
        client->firstAsked = Clock::now();
    FileHandle pipe(fd);
    if (QByteArray(mimeType) != "text/uri-list")
        return; // closed: nothing else was offered
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    client->deliveries.push_back({std::move(pipe), 0, Clock::now()});
}
void SourceCancelled(void* data, wl_data_source*)
{
    Say("cancelled");
    static_cast<Client*>(data)->dragOver = true;
}
void SourceDropPerformed(void*, wl_data_source*)
{
    Say("dropped");
}
void SourceFinished(void* data, wl_data_source*)
{
    Say("finished");
    static_cast<Client*>(data)->dragOver = true;
}
void SourceAction(void*, wl_data_source*, uint32_t) {}
const wl_data_source_listener SourceListener = [] {
    wl_data_source_listener listener{};
    listener.target = SourceTarget;
    listener.send = SourceSend;
    listener.cancelled = SourceCancelled;
    listener.dnd_drop_performed = SourceDropPerformed;
    listener.dnd_finished = SourceFinished;
    listener.action = SourceAction;
    return listener;
}();

void Global(void* data, wl_registry* registry, uint32_t name, const char* interface,
            uint32_t version)
{
    auto* client = static_cast<Client*>(data);
    const QByteArray which(interface);
    if (which == wl_compositor_interface.name) {
        client->compositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, 1));
    } else if (which == wl_shm_interface.name) {
        client->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (which == wl_seat_interface.name && client->seat == nullptr) {
        client->seat = static_cast<wl_seat*>(
            wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
        wl_seat_add_listener(client->seat, &SeatListener, client);
    } else if (which == wl_data_device_manager_interface.name) {
        // Version 3 carries the drag's actions.
        client->managerVersion = std::min(version, 3u);
        client->manager = static_cast<wl_data_device_manager*>(wl_registry_bind(
            registry, name, &wl_data_device_manager_interface, client->managerVersion));
    } else if (which == xdg_wm_base_interface.name) {
        client->shell =
            static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(client->shell, &ShellListener, client);
    }
}
void GlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener RegistryListener = [] {
    wl_registry_listener listener{};
    listener.global = Global;
    listener.global_remove = GlobalRemove;
    return listener;
}();

/// A buffer of the window's size in one plain colour; null when shared memory failed.
wl_buffer* PlainBuffer(wl_shm* shm)
{
    constexpr int Stride = Side * 4;
    constexpr int Size = Stride * Side;
    const FileHandle memory(::memfd_create("drag-source", MFD_CLOEXEC));
    if (memory.get() < 0 || ::ftruncate(memory.get(), Size) != 0)
        return nullptr;
    void* pixels = ::mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_SHARED, memory.get(), 0);
    if (pixels == MAP_FAILED)
        return nullptr;
    std::fill_n(static_cast<uint32_t*>(pixels), Side * Side, 0xff3070c0u);
    ::munmap(pixels, Size);
    wl_shm_pool* pool = wl_shm_create_pool(shm, memory.get(), Size);
    wl_buffer* buffer =
        wl_shm_pool_create_buffer(pool, 0, Side, Side, Stride, WL_SHM_FORMAT_ARGB8888);
    wl_shm_pool_destroy(pool);
    return buffer;
}

/// Reads and dispatches what the compositor sent until when; false when the connection broke.
bool DispatchUntil(wl_display* display, Clock::time_point when)
{
    while (wl_display_prepare_read(display) != 0)
        if (wl_display_dispatch_pending(display) < 0)
            return false;
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display);
        return false;
    }
    pollfd wait{wl_display_get_fd(display), POLLIN, 0};
    const int ready = ::poll(&wait, 1, MillisecondsUntil(when));
    if (ready > 0) {
        if (wl_display_read_events(display) < 0)
            return false;
    } else {
        wl_display_cancel_read(display);
    }
    return wl_display_dispatch_pending(display) >= 0;
}

int Run(Client& client, int milliseconds)
{
    client.registry = wl_display_get_registry(client.display);
    wl_registry_add_listener(client.registry, &RegistryListener, &client);
    wl_display_roundtrip(client.display);
    wl_display_roundtrip(client.display); // the seat's capabilities
    if (client.compositor == nullptr || client.shm == nullptr || client.seat == nullptr ||
        client.manager == nullptr || client.shell == nullptr || client.pointer == nullptr)
        return 3;

    client.surface = wl_compositor_create_surface(client.compositor);
    client.shellSurface = xdg_wm_base_get_xdg_surface(client.shell, client.surface);
    xdg_surface_add_listener(client.shellSurface, &ShellSurfaceListener, &client);
    client.toplevel = xdg_surface_get_toplevel(client.shellSurface);
    xdg_toplevel_add_listener(client.toplevel, &ToplevelListener, &client);
    xdg_toplevel_set_title(client.toplevel, "drag source");
    xdg_toplevel_set_min_size(client.toplevel, Side, Side);
    xdg_toplevel_set_max_size(client.toplevel, Side, Side);
    wl_surface_commit(client.surface);
    while (!client.configured)
        if (wl_display_dispatch(client.display) < 0)
            return 3;
    client.buffer = PlainBuffer(client.shm);
    if (client.buffer == nullptr)
        return 3;
    wl_surface_attach(client.surface, client.buffer, 0, 0);
    wl_surface_damage(client.surface, 0, 0, Side, Side);
    wl_surface_commit(client.surface);
    client.device = wl_data_device_manager_get_data_device(client.manager, client.seat);
    wl_data_device_add_listener(client.device, &DeviceListener, &client);
    wl_display_roundtrip(client.display);
    Say("shown");

    const Clock::time_point noPress = Clock::now() + std::chrono::seconds(30);
    while (!client.pressSerial) {
        if (Clock::now() >= noPress || !DispatchUntil(client.display, noPress))
            return 1;
    }
    client.source = wl_data_device_manager_create_data_source(client.manager);
    wl_data_source_add_listener(client.source, &SourceListener, &client);
    wl_data_source_offer(client.source, "text/uri-list");
    if (client.managerVersion >= 3)
        wl_data_source_set_actions(client.source, WL_DATA_DEVICE_MANAGER_DND_ACTION_COPY);
    wl_data_device_start_drag(client.device, client.source, client.surface, nullptr,
                              *client.pressSerial);
    wl_display_roundtrip(client.display);
    client.dragStarted = Clock::now();
    // A drag the compositor refused is cancelled at once.
    if (!client.dragOver)
        Say("dragging");

    for (;;) {
        const Clock::time_point end = client.firstAsked.value_or(*client.dragStarted) +
                                      std::chrono::milliseconds(milliseconds);
        const bool writing = client.Deliver();
        if (Clock::now() >= end)
            break;
        // An answering source is done once the drag is over and the list is written.
        if (client.behaviour == "answer" && client.dragOver && !writing)
            break;
        Clock::time_point wake = end;
        if (const std::optional<Clock::time_point> next = client.NextDelivery())
            wake = std::min(wake, *next);
        if (!DispatchUntil(client.display, wake))
            break;
    }
    client.deliveries.clear();
    wl_display_flush(client.display);
    return 0;
}

/// Gives back every object the tool made or was given, so that a sanitizer's leak check finds the
/// tool ending clean.
void Release(Client& client)
{
    for (wl_data_offer* offer : client.offers)
        wl_data_offer_destroy(offer);
    const auto destroy = [](auto* object, auto destroyer) {
        if (object != nullptr)
            destroyer(object);
    };
    destroy(client.source, wl_data_source_destroy);
    destroy(client.device, wl_data_device_destroy);
    destroy(client.pointer, wl_pointer_destroy);
    destroy(client.toplevel, xdg_toplevel_destroy);
    destroy(client.shellSurface, xdg_surface_destroy);
    destroy(client.surface, wl_surface_destroy);
    destroy(client.buffer, wl_buffer_destroy);
    destroy(client.shell, xdg_wm_base_destroy);
    destroy(client.manager, wl_data_device_manager_destroy);
    destroy(client.seat, wl_seat_destroy);
    destroy(client.shm, wl_shm_destroy);
    destroy(client.compositor, wl_compositor_destroy);
    destroy(client.registry, wl_registry_destroy);
    wl_display_flush(client.display);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    Client client;
    client.behaviour = argv[1];
    client.uriList = argv[3];
    bool ok = false;
    const int milliseconds = QByteArray(argv[2]).toInt(&ok);
    if (!ok || milliseconds <= 0 ||
        (client.behaviour != "answer" && client.behaviour != "silent" &&
         client.behaviour != "trickle"))
        return 2;
    // A reader that closes its end early must not end the source.
    std::signal(SIGPIPE, SIG_IGN);
    client.display = wl_display_connect(nullptr);
    if (client.display == nullptr)
        return 3;
    const int result = Run(client, milliseconds);
    if (result == 0)
        Say("done");
    Release(client);
    wl_display_disconnect(client.display);
    return result;
}
