// clipboard_tool read | hold BEHAVIOUR [TEXT] | show | managed: an X client of the display in
// DISPLAY.
//   read          prints the text on CLIPBOARD (asked for as UTF8_STRING); exit code 1 when
//                 there is none within 5 seconds
//   hold          takes CLIPBOARD, prints "owned" once it has owned it for half a second and
//                 runs until its input ends, then gives it up (if it still has it) before it
//                 exits. It offers TARGETS and UTF8_STRING when asked for its types; asked for
//                 the text, it does as BEHAVIOUR says:
//                   text      sends TEXT
//                   silent    neither sends nor refuses
//                   refuse    refuses every form (something that is not text)
//                   incr      starts an incremental transfer, then sends one byte of TEXT
//                             per request, 100 ms apart, as long as it is asked
//                   grab      grabs the server and keeps it, then sends TEXT
//                   huge      sends 2 MiB of text at once
//   hold-silent   hold silent
//   hold-drag     hold, as the source of a drag: takes XdndSelection and offers text/uri-list
//   show          maps a window of its own, prints "shown" once the server has mapped it,
//                 "focused" once it first has the keyboard focus, and runs until its input ends
//   managed       exit code 0 when a clipboard manager owns CLIPBOARD_MANAGER, else 1
//   grab-holds    exit code 0 when a server grab of one connection keeps a second one waiting
//                 (a second), else 1

#include <QByteArray>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Answer> using Reply = std::unique_ptr<Answer, FreeReply>;

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

xcb_window_t MakeWindow(xcb_connection_t* c)
{
    const xcb_window_t window = xcb_generate_id(c);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK,
                      &events);
    return window;
}

/// Waits up to timeoutMs for the next event; null on time-out.
xcb_generic_event_t* NextEvent(xcb_connection_t* c, int timeoutMs, int otherFd = -1)
{
    for (;;) {
        if (xcb_generic_event_t* event = xcb_poll_for_event(c))
            return event;
        if (xcb_connection_has_error(c) != 0)
            return nullptr;
        pollfd wait[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {otherFd, POLLIN, 0}};
        if (::poll(wait, otherFd >= 0 ? 2 : 1, timeoutMs) <= 0 || (wait[1].revents != 0))
            return nullptr;
    }
}

int Read(xcb_connection_t* c)
{
    const xcb_window_t window = MakeWindow(c);
    const xcb_atom_t property = Atom(c, "CLIPBOARD_TOOL");
    xcb_convert_selection(c, window, Atom(c, "CLIPBOARD"), Atom(c, "UTF8_STRING"), property,
                          XCB_CURRENT_TIME);
    xcb_flush(c);
    while (const Reply<xcb_generic_event_t> event{NextEvent(c, 5000)}) {
        if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
            continue;
        const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
        if (notify->property == XCB_ATOM_NONE)
            return 1;
        const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16),
            nullptr));
        if (!reply)
            return 1;
        std::fwrite(xcb_get_property_value(reply.get()), 1,
                    static_cast<size_t>(xcb_get_property_value_length(reply.get())), stdout);
        return 0;
    }
    return 1;
}

/// Tells the requestor of a selection request that property now holds the answer, or, with
/// XCB_ATOM_NONE, that there is none.
void Notify(xcb_connection_t* c, const xcb_selection_request_event_t* request, xcb_atom_t property)
{
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request->time;
    notify.requestor = request->requestor;
    notify.selection = request->selection;
    notify.target = request->target;
    notify.property = property;
    xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
    xcb_flush(c);
}

/// Writes text to the requestor's property in pieces small enough for any request size.
void WriteText(xcb_connection_t* c, const xcb_selection_request_event_t* request, xcb_atom_t type,
               const QByteArray& text)
{
    constexpr qsizetype Piece = 1 << 16;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property, type, 8, 0,
                        nullptr);
    for (qsizetype done = 0; done < text.size(); done += Piece) {
        const QByteArray piece = text.mid(done, Piece);
        xcb_change_property(c, XCB_PROP_MODE_APPEND, request->requestor, request->property, type, 8,
                            static_cast<uint32_t>(piece.size()), piece.constData());
    }
}

struct Behaviour {
    QByteArray name;
    QByteArray text;
    const char* selection = "CLIPBOARD";
    const char* target = "UTF8_STRING"; ///< the form of the text
};

/// Answers one selection request as behaviour says.
void Answer(xcb_connection_t* c, const xcb_selection_request_event_t* request,
            const Behaviour& behaviour)
{
    const xcb_atom_t targets = Atom(c, "TARGETS");
    const xcb_atom_t form = Atom(c, behaviour.target);
    if (request->target == targets) {
        const xcb_atom_t offered[] = {targets, form};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property,
                            XCB_ATOM_ATOM, 32, 2, offered);
        Notify(c, request, request->property);
        return;
    }
    if (behaviour.name == "silent")
        return;
    if (behaviour.name == "refuse" || request->target != form) {
        Notify(c, request, XCB_ATOM_NONE);
        return;
    }
    if (behaviour.name == "incr") {
        // The announced size is what a careful reader must not trust.
        const uint32_t claimed = 1u << 30;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property,
                            Atom(c, "INCR"), 32, 1, &claimed);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, request->requestor, XCB_CW_EVENT_MASK, &events);
        Notify(c, request, request->property);
        return; // Hold sends the bytes
    }
    // Grabbed first, so that the requestor hears of the text and then finds the server deaf.
    if (behaviour.name == "grab")
        xcb_grab_server(c);
    const QByteArray text = behaviour.name == "huge" ? QByteArray(2 << 20, 'a') : behaviour.text;
    WriteText(c, request, form, text);
    Notify(c, request, request->property);
}

/// An incremental transfer under way: each deletion of the requestor's property asks for the
/// next byte.
struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    qsizetype sent;
};

void SendNextByte(xcb_connection_t* c, const xcb_property_notify_event_t* change,
                  std::vector<Transfer>& transfers, const Behaviour& behaviour)
{
    if (change->state != XCB_PROPERTY_DELETE)
        return;
    for (Transfer& transfer : transfers) {
        if (transfer.requestor != change->window || transfer.property != change->atom)
            continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const QByteArray& text = behaviour.text;
        const char byte = text.isEmpty() ? 'x' : text[transfer.sent++ % text.size()];
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, transfer.requestor, transfer.property,
                            Atom(c, behaviour.target), 8, 1, &byte);
        xcb_flush(c);
    }
}

/// A timestamp from the server: a property change on our own window (none within 5 s: the
/// current time).
xcb_timestamp_t ServerTime(xcb_connection_t* c, xcb_window_t window)
{
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0,
                        nullptr);
    xcb_flush(c);
    while (const Reply<xcb_generic_event_t> event{NextEvent(c, 5000)}) {
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY)
            return reinterpret_cast<const xcb_property_notify_event_t*>(event.get())->time;
    }
    return XCB_CURRENT_TIME;
}

/// Takes the selection and counts it as owned once it has kept it for half a second. A desktop
/// that keeps copied text (muffin does) takes the clipboard over when its owner ends without
/// giving it up, a moment later: on a loaded machine that may be after this owner took it, or
/// with a later time than this owner's. The owner then takes it again, ten times at most.
/// What else comes meanwhile (a request for the text) goes to `handle` at once.
template <typename Handle>
bool TakeAndKeep(xcb_connection_t* c, xcb_window_t window, xcb_atom_t selection,
                 xcb_timestamp_t& time, const Handle& handle)
{
    using Clock = std::chrono::steady_clock;
    for (int attempt = 0; attempt < 10; ++attempt) {
        time = ServerTime(c, window);
        xcb_set_selection_owner(c, window, selection, time);
        const Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
        if (!owner)
            return false;
        if (owner->owner != window) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        bool lost = false;
        const Clock::time_point kept = Clock::now() + std::chrono::milliseconds(500);
        for (auto left = kept - Clock::now(); !lost && left.count() > 0;
             left = kept - Clock::now()) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(left);
            const Reply<xcb_generic_event_t> event{NextEvent(c, int(wait.count()) + 1)};
            if (!event)
                break;
            if ((event->response_type & 0x7f) == XCB_SELECTION_CLEAR)
                lost = true;
            else
                handle(*event);
        }
        if (!lost)
            return true;
    }
    return false;
}

int Hold(xcb_connection_t* c, const Behaviour& behaviour)
{
    std::vector<Transfer> transfers;
    const xcb_window_t window = MakeWindow(c);
    const xcb_atom_t clipboard = Atom(c, behaviour.selection);
    const auto handle = [&](const xcb_generic_event_t& event) {
        const int type = event.response_type & 0x7f;
        if (type == XCB_SELECTION_REQUEST) {
            const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(&event);
            Answer(c, request, behaviour);
            if (behaviour.name == "incr" && request->target == Atom(c, behaviour.target))
                transfers.push_back({request->requestor, request->property, 0});
        } else if (type == XCB_PROPERTY_NOTIFY) {
            SendNextByte(c, reinterpret_cast<const xcb_property_notify_event_t*>(&event), transfers,
                         behaviour);
        }
    };
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    if (!TakeAndKeep(c, window, clipboard, time, handle))
        return 1;
    std::puts("owned");
    std::fflush(stdout);
    while (const Reply<xcb_generic_event_t> event{NextEvent(c, -1, STDIN_FILENO)})
        handle(*event);
    // Input ended: give the clipboard up and wait until the server has done so, so that
    // whoever started this tool finds the clipboard without an owner once it has ended (the
    // server drops an ended client's selections only when it gets to its hang-up, which may be
    // after a next client has asked who owns the clipboard). With the time it was taken at,
    // so that an owner who took it since keeps it.
    const Reply<xcb_get_selection_owner_reply_t> last(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr));
    if (last && last->owner == window) {
        xcb_set_selection_owner(c, XCB_NONE, clipboard, time);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    return 0;
}

int Show(xcb_connection_t* c)
{
    const xcb_window_t window = xcb_generate_id(c);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // Painted by the server, so that a compositor gets a frame of it and shows it.
    const uint32_t values[] = {screen->white_pixel,
                               XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const char title[] = "clipboard_tool";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof title - 1, title);
    xcb_map_window(c, window);
    xcb_flush(c);
    // A window manager maps it once it has framed it, and gives it the focus then or later.
    bool focused = false;
    const auto tellFocus = [&focused](const xcb_generic_event_t& event) {
        if (focused || (event.response_type & 0x7f) != XCB_FOCUS_IN)
            return;
        focused = true;
        std::puts("focused");
        std::fflush(stdout);
    };
    while (const Reply<xcb_generic_event_t> event{NextEvent(c, 30000)}) {
        if ((event->response_type & 0x7f) == XCB_FOCUS_IN) {
            focused = true;
            continue;
        }
        if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY)
            continue;
        std::puts(focused ? "shown\nfocused" : "shown");
        std::fflush(stdout);
        while (const Reply<xcb_generic_event_t> next{NextEvent(c, -1, STDIN_FILENO)})
            tellFocus(*next);
        return 0; // input ended
    }
    return 1;
}

/// Whether the server holds off every other client while one has grabbed it: not every X
/// server does.
int GrabHolds(xcb_connection_t* grabbing)
{
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(other) != 0) {
        xcb_disconnect(other);
        return 3;
    }
    xcb_grab_server(grabbing);
    std::free(xcb_get_input_focus_reply(grabbing, xcb_get_input_focus(grabbing), nullptr));
    xcb_get_input_focus(other);
    xcb_flush(other);
    pollfd wait{xcb_get_file_descriptor(other), POLLIN, 0};
    const bool answered = ::poll(&wait, 1, 1000) > 0;
    xcb_ungrab_server(grabbing);
    xcb_flush(grabbing);
    xcb_disconnect(other);
    return answered ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4)
        return 2;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) != 0)
        return 3;
    const QByteArray mode = argv[1];
    int result = 2;
    if (mode == "read") {
        result = Read(c);
    } else if (mode == "hold" && argc >= 3) {
        result = Hold(c, {argv[2], argc == 4 ? QByteArray(argv[3]) : QByteArray()});
    } else if (mode == "hold-drag" && argc >= 3) {
        result = Hold(c, {argv[2], argc == 4 ? QByteArray(argv[3]) : QByteArray(), "XdndSelection",
                          "text/uri-list"});
    } else if (mode == "grab-holds") {
        result = GrabHolds(c);
    } else if (mode == "show") {
        result = Show(c);
    } else if (mode == "hold-silent") {
        result = Hold(c, {"silent", {}});
    } else if (mode == "managed") {
        const Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
            c, xcb_get_selection_owner(c, Atom(c, "CLIPBOARD_MANAGER")), nullptr));
        result = owner && owner->owner != XCB_WINDOW_NONE ? 0 : 1;
    }
    xcb_disconnect(c);
    return result;
}
