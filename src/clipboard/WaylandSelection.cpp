// The clipboard of a Wayland session, read through a data-control protocol: the one way a
// client without keyboard focus may see the current selection. The staging protocol and the
// older wlroots one differ only in their names, so one template serves both.

#include "clipboard/detail/Sources.h"
#include "clipboard/detail/Waiting.h"

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <QByteArray>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace quillon {

namespace {

// Text types in the order they are asked for; the first two are UTF-8, the last Latin-1.
constexpr std::array<const char*, 4> TextTypes = {"text/plain;charset=utf-8", "UTF8_STRING",
                                                  "text/plain", "STRING"};

// The ext data-control protocol's types and generated functions under the names ReadThrough uses,
// so that one template body serves both protocols.
struct ExtNames {
    using Manager = ext_data_control_manager_v1;
    using Device = ext_data_control_device_v1;
    using Offer = ext_data_control_offer_v1;
    using DeviceListener = ext_data_control_device_v1_listener;
    using OfferListener = ext_data_control_offer_v1_listener;
    static constexpr const wl_interface* ManagerInterface = &ext_data_control_manager_v1_interface;
    static constexpr auto GetDataDevice = ext_data_control_manager_v1_get_data_device;
    static constexpr auto AddDeviceListener = ext_data_control_device_v1_add_listener;
    static constexpr auto AddOfferListener = ext_data_control_offer_v1_add_listener;
    static constexpr auto Receive = ext_data_control_offer_v1_receive;
};

// The same names for the wlroots protocol; ReadWaylandSelection uses them only when the compositor
// announces no ext manager.
struct WlrNames {
    using Manager = zwlr_data_control_manager_v1;
    using Device = zwlr_data_control_device_v1;
    using Offer = zwlr_data_control_offer_v1;
    using DeviceListener = zwlr_data_control_device_v1_listener;
    using OfferListener = zwlr_data_control_offer_v1_listener;
    static constexpr const wl_interface* ManagerInterface = &zwlr_data_control_manager_v1_interface;
    static constexpr auto GetDataDevice = zwlr_data_control_manager_v1_get_data_device;
    static constexpr auto AddDeviceListener = zwlr_data_control_device_v1_add_listener;
    static constexpr auto AddOfferListener = zwlr_data_control_offer_v1_add_listener;
    static constexpr auto Receive = zwlr_data_control_offer_v1_receive;
};

/// Client-side objects of one read. They are only forgotten, never destroyed by request: the
/// connection ends right after, which ends them all on the compositor's side too.
struct Proxies {
    std::vector<wl_proxy*> all;
    // Null results are not kept, so the destructor never passes null to wl_proxy_destroy; the
    // argument comes back so that a creating call can be wrapped in place.
    template <typename Proxy> Proxy* Keep(Proxy* proxy)
    {
        if (proxy != nullptr)
            all.push_back(reinterpret_cast<wl_proxy*>(proxy));
        return proxy;
    }
    // wl_proxy_destroy frees only the client side and needs the display still open;
    // ReadWaylandSelection declares its Proxies after the display, so this runs before the
    // disconnect.
    ~Proxies()
    {
        for (wl_proxy* proxy : all)
            wl_proxy_destroy(proxy);
    }
};

struct DisplayCloser {
    void operator()(wl_display* display) const { wl_display_disconnect(display); }
};

/// Sends every request made so far, waiting for room in the socket until the deadline.
bool Flush(wl_display* display, Deadline deadline)
{
    // wl_display_flush fails with EAGAIN when the socket's buffer is full; the loop then waits for
    // room and tries again, while any other error or a passed deadline gives false.
    for (;;) {
        if (wl_display_flush(display) >= 0)
            return true;
        if (errno != EAGAIN || !WaitFor(wl_display_get_fd(display), POLLOUT, deadline))
            return false;
    }
}

/// Dispatches events until done is set; false on an error or once the deadline has passed.
bool DispatchUntil(wl_display* display, const bool& done, Deadline deadline)
{
    // libwayland's read protocol: prepare_read refuses while events are already queued, so those
    // are dispatched first, and done is checked after each dispatch because one of them may have
    // set it.
    while (!done) {
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0)
                return false;
            if (done)
                return true;
        }
        // Every successful prepare_read must end in read_events or cancel_read; leaving through
        // the failed wait without cancelling would leave the read prepared.
        if (!Flush(display, deadline) || !WaitFor(wl_display_get_fd(display), POLLIN, deadline)) {
            wl_display_cancel_read(display);
            return false;
        }
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
            return false;
    }
    return true;
}

/// Waits until the compositor has handled every request sent so far and sent what they cause.
bool RoundTrip(wl_display* display, Proxies& proxies, Deadline deadline)
{
    // Static, because the listener must outlive the callback proxy; its one event, done, sets the
    // bool that data points to.
    static const wl_callback_listener listener = {
        [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }};
    bool done = false;
    wl_callback* callback = proxies.Keep(wl_display_sync(display));
    if (callback == nullptr || wl_callback_add_listener(callback, &listener, &done) != 0)
        return false;
    return DispatchUntil(display, done, deadline);
}

// Registry names of the globals wanted; 0 means not announced, and only the first seat announced
// is kept.
struct Globals {
    uint32_t extManager = 0;
    uint32_t wlrManager = 0;
    uint32_t seat = 0;
};

// The state of one read: every offer the device introduced with the types it listed, the offer
// named as the selection, and whether a selection or finished event came at all.
template <typename Names> struct SelectionState {
    struct OfferTypes {
        typename Names::Offer* offer;
        std::vector<QByteArray> types;
    };
    std::vector<OfferTypes> offers;
    typename Names::Offer* selection = nullptr;
    // Set by the selection event, so that a null selection (empty clipboard) can be told apart
    // from no event.
    bool selectionKnown = false;
    bool finished = false;
    Proxies* proxies = nullptr;

    // Null for an offer that the device never introduced.
    OfferTypes* Find(typename Names::Offer* offer)
    {
        for (OfferTypes& entry : offers)
            if (entry.offer == offer)
                return &entry;
        return nullptr;
    }
};

ClipboardReading Outcome(ClipboardOutcome outcome)
{
    return {outcome, {}};
}

template <typename Names>
ClipboardReading ReadThrough(wl_display* display, wl_registry* registry, uint32_t name,
                             wl_seat* seat, Proxies& proxies, Deadline deadline)
{
    using State = SelectionState<Names>;
    // One offer event per type the owner offers, appended in the order they arrive; types for an
    // unknown offer are dropped.
    static const typename Names::OfferListener offerListener = {
        [](void* data, typename Names::Offer* offer, const char* type) {
            if (auto* entry = static_cast<State*>(data)->Find(offer))
                entry->types.emplace_back(type);
        }};
    // Positional handlers: data_offer, selection, finished, and primary_selection, which is
    // ignored. Each new offer is kept for destruction and gets the offer listener before any of
    // its types arrive.
    static const typename Names::DeviceListener deviceListener = {
        [](void* data, typename Names::Device*, typename Names::Offer* offer) {
            auto* state = static_cast<State*>(data);
            state->proxies->Keep(offer);
            state->offers.push_back({offer, {}});
            Names::AddOfferListener(offer, &offerListener, state);
        },
        [](void* data, typename Names::Device*, typename Names::Offer* offer) {
            auto* state = static_cast<State*>(data);
            state->selection = offer;
            state->selectionKnown = true;
        },
        [](void* data, typename Names::Device*) { static_cast<State*>(data)->finished = true; },
        [](void*, typename Names::Device*, typename Names::Offer*) {}};

    // Bound at version 1, the version whose events the listeners above handle.
    auto* manager = proxies.Keep(static_cast<typename Names::Manager*>(
        wl_registry_bind(registry, name, Names::ManagerInterface, 1)));
    State state;
    state.proxies = &proxies;
    auto* device = proxies.Keep(Names::GetDataDevice(manager, seat));
    if (device == nullptr || Names::AddDeviceListener(device, &deviceListener, &state) != 0)
        return Outcome(ClipboardOutcome::Unanswered);
    // The device reports the selection as soon as it exists.
    if (!RoundTrip(display, proxies, deadline) || state.finished || !state.selectionKnown)
        return Outcome(ClipboardOutcome::Unanswered);
    // A null selection is an empty clipboard, which counts as text: the empty string.
    if (state.selection == nullptr)
        return {ClipboardOutcome::Text, {}}; // the clipboard is empty
    // A selection naming an offer never introduced gives no types to choose from.
    const auto* entry = state.Find(state.selection);
    if (entry == nullptr)
        return Outcome(ClipboardOutcome::Unanswered);
    // Types are tried in TextTypes order, not the owner's: an offer listing "STRING" and
    // "text/plain" is read as "text/plain" and decoded as UTF-8. Only the first match is read; its
    // outcome is final.
    for (const char* type : TextTypes) {
        if (std::find(entry->types.begin(), entry->types.end(), QByteArray(type)) ==
            entry->types.end())
            continue;
        // Close-on-exec, so that a child started meanwhile holds no copy of the write end and
        // cannot keep the read from seeing its end.
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            return Outcome(ClipboardOutcome::Unanswered);
        // Closes the read end on every return below.
        const Descriptor readEnd(pipe[0]);
        Names::Receive(state.selection, type, pipe[1]);
        // The request carries a copy of the write end; ours goes, so that the owner's close
        // is the end of the text.
        const bool sent = Flush(display, deadline);
        ::close(pipe[1]);
        if (!sent)
            return Outcome(ClipboardOutcome::Unanswered);
        // Text longer than ClipboardTextLimit is reported as NoDigest rather than cut short.
        ReadResult text = ReadToEnd(readEnd.get(), deadline, ClipboardTextLimit);
        if (text.end == ReadEnd::TooLong)
            return Outcome(ClipboardOutcome::NoDigest);
        if (text.end != ReadEnd::Complete)
            return Outcome(ClipboardOutcome::Unanswered);
        // Only STRING, the last type, is Latin-1; every other match is decoded as UTF-8.
        return {ClipboardOutcome::Text, type == TextTypes.back() ? QString::fromLatin1(text.bytes)
                                                                 : QString::fromUtf8(text.bytes)};
    }
    // The selection offers none of the four text types.
    return Outcome(ClipboardOutcome::NoDigest); // something that is not text
}

/// The compositor's socket, connected without blocking; as wl_display_connect finds it.
Connection ConnectCompositor(Deadline deadline)
{
    // An absolute name is the socket's path as it stands; any other is joined to XDG_RUNTIME_DIR,
    // so "wayland-0" under runtime directory R becomes "R/wayland-0".
    const QByteArray name = qgetenv("WAYLAND_DISPLAY");
    if (name.isEmpty())
        return {};
    if (name.startsWith('/'))
        return ConnectUnix(name, deadline);
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return {};
    return ConnectUnix(runtime + '/' + name, deadline);
}

} // namespace

ClipboardReading ReadWaylandSelection(Deadline deadline)
{
    Connection compositor = ConnectCompositor(deadline);
    // No compositor to reach is NoWay, which lets ReadDesktop turn to the X display instead.
    if (compositor.end == ConnectEnd::NoServer)
        return Outcome(ClipboardOutcome::NoWay);
    if (compositor.end == ConnectEnd::Unanswered)
        return Outcome(ClipboardOutcome::Unanswered);
    // The display takes the socket, and closes it also when it fails.
    const std::unique_ptr<wl_display, DisplayCloser> display(
        wl_display_connect_to_fd(compositor.socket.Release()));
    if (!display)
        return Outcome(ClipboardOutcome::Unanswered);
    // Declared after display, so these proxies are destroyed before the connection closes.
    Proxies proxies;
    // Records the names of the two managers and the first seat; removals of globals are ignored
    // for the length of one read.
    static const wl_registry_listener registryListener = {
        [](void* data, wl_registry*, uint32_t name, const char* interface, uint32_t) {
            auto* globals = static_cast<Globals*>(data);
            if (std::strcmp(interface, ext_data_control_manager_v1_interface.name) == 0)
                globals->extManager = name;
            else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0)
                globals->wlrManager = name;
            else if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals->seat == 0)
                globals->seat = name;
        },
        [](void*, wl_registry*, uint32_t) {}};
    Globals globals;
    auto* registry = proxies.Keep(wl_display_get_registry(display.get()));
    if (registry == nullptr || wl_registry_add_listener(registry, &registryListener, &globals) != 0)
        return Outcome(ClipboardOutcome::Unanswered);
    // The round trip makes sure that every global has been announced before the checks below.
    if (!RoundTrip(display.get(), proxies, deadline))
        return Outcome(ClipboardOutcome::Unanswered);
    // Without a seat or a data-control manager there is no way to read the selection here, so
    // NoWay, not Unanswered.
    if (globals.seat == 0 || (globals.extManager == 0 && globals.wlrManager == 0))
        return Outcome(ClipboardOutcome::NoWay);
    auto* seat = proxies.Keep(
        static_cast<wl_seat*>(wl_registry_bind(registry, globals.seat, &wl_seat_interface, 1)));
    // The ext protocol is preferred when the compositor announces both.
    if (globals.extManager != 0)
        return ReadThrough<ExtNames>(display.get(), registry, globals.extManager, seat, proxies,
                                     deadline);
    return ReadThrough<WlrNames>(display.get(), registry, globals.wlrManager, seat, proxies,
                                 deadline);
}

} // namespace quillon
