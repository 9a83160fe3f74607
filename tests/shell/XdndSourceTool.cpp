// xdnd_source_tool WINDOW X Y BEHAVIOUR GESTURE MILLISECONDS URI-LIST: a drag source of the X
// display in DISPLAY, speaking XDND directly to the X window WINDOW (a decimal id), as a file
// manager's drag does: it owns XdndSelection, enters the window offering text/uri-list with the
// copy action at the root position X,Y, and then does as GESTURE says:
//   drop      drops once the window has answered the position, whatever it answered
//   cross     leaves once the window has answered, and ends a second later
//   reenter   leaves once the window has answered and enters again 50 ms later, over and over
// Asked for the list (text/uri-list; TARGETS is answered at once in every case), it does as
// BEHAVIOUR says:
//   answer    sends URI-LIST at once
//   silent    never answers
//   trickle   starts an incremental transfer (INCR) and sends 4 bytes of URI-LIST each 0.5 s
//             after the reader took the last ones
// It runs for MILLISECONDS and then leaves the window if it is still over it; a drop that the
// window finished ends it at once when it answers. It prints one line per step, in order:
// "owned", "status accept" or "status refuse" (the window's answer to a position), "dropped",
// "left", "asked TARGET" (a request for its data), "finished", and "done" at its end.

#include "ToolLines.h"
#include <QByteArray>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <poll.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

using quillon::test::MillisecondsUntil;
using quillon::test::Say;

using Clock = std::chrono::steady_clock;

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Answer> using Reply = std::unique_ptr<Answer, FreeReply>;

/// Owns the connection to the display.
struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

QByteArray AtomName(xcb_connection_t* c, xcb_atom_t atom)
{
    const Reply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
    if (!reply)
        return "?";
    return QByteArray(xcb_get_atom_name_name(reply.get()),
                      xcb_get_atom_name_name_length(reply.get()));
}

/// Waits until when for the next event; null on time-out or a broken connection.
xcb_generic_event_t* NextEvent(xcb_connection_t* c, Clock::time_point when)
{
    for (;;) {
        if (xcb_generic_event_t* event = xcb_poll_for_event(c))
            return event;
        if (xcb_connection_has_error(c) != 0)
            return nullptr;
        pollfd wait{xcb_get_file_descriptor(c), POLLIN, 0};
        if (::poll(&wait, 1, MillisecondsUntil(when)) <= 0)
            return nullptr;
    }
}

struct Atoms {
    xcb_atom_t enter, position, status, leave, drop, finished, selection, copy, uriList, targets,
        incr;
};

/// An incremental transfer under way: each deletion of the reader's property asks for the next
/// bytes, sent half a second later.
struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    qsizetype sent = 0;
    std::optional<Clock::time_point> nextAt;
    bool ended = false;
};

class Source {
public:
    Source(xcb_connection_t* c, xcb_window_t target, uint32_t rootPosition, QByteArray behaviour,
           QByteArray gesture, QByteArray uriList)
        : m_c(c), m_target(target), m_rootPosition(rootPosition), m_behaviour(std::move(behaviour)),
          m_gesture(std::move(gesture)), m_uriList(std::move(uriList))
    {
        m_atoms = {Atom(c, "XdndEnter"),     Atom(c, "XdndPosition"),
                   Atom(c, "XdndStatus"),    Atom(c, "XdndLeave"),
                   Atom(c, "XdndDrop"),      Atom(c, "XdndFinished"),
                   Atom(c, "XdndSelection"), Atom(c, "XdndActionCopy"),
                   Atom(c, "text/uri-list"), Atom(c, "TARGETS"),
                   Atom(c, "INCR")};
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        m_window = xcb_generate_id(c);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK,
                          &events);
    }

    /// Takes XdndSelection with a time from the server; false when another client kept it.
    bool Own()
    {
        // A property change on our own window tells the server's time.
        xcb_change_property(m_c, XCB_PROP_MODE_APPEND, m_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                            8, 0, nullptr);
        xcb_flush(m_c);
        const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(5);
        while (const Reply<xcb_generic_event_t> event{NextEvent(m_c, giveUp)}) {
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                m_time = reinterpret_cast<const xcb_property_notify_event_t*>(event.get())->time;
                break;
            }
        }
        xcb_set_selection_owner(m_c, m_window, m_atoms.selection, m_time);
        const Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
            m_c, xcb_get_selection_owner(m_c, m_atoms.selection), nullptr));
        return owner && owner->owner == m_window;
    }

    void Run(Clock::time_point end)
    {
        Enter();
        while (!m_over) {
            // A source that only crossed the window stays a while, for a late request.
            if (m_gesture == "cross" && m_leftAt)
                end = std::min(end, *m_leftAt + std::chrono::seconds(1));
            Clock::time_point wake = end;
            if (m_enterAt && *m_enterAt < wake)
                wake = *m_enterAt;
            for (const Transfer& transfer : m_transfers)
                if (transfer.nextAt && *transfer.nextAt < wake)
                    wake = *transfer.nextAt;
            if (const Reply<xcb_generic_event_t> event{NextEvent(m_c, wake)})
                Handle(*event);
            else if (xcb_connection_has_error(m_c) != 0)
                return;
            const Clock::time_point now = Clock::now();
            if (m_enterAt && *m_enterAt <= now) {
                m_enterAt.reset();
                Enter();
            }
            for (Transfer& transfer : m_transfers)
                if (transfer.nextAt && *transfer.nextAt <= now)
                    SendNextBytes(transfer);
            xcb_flush(m_c);
            if (now >= end)
                break;
        }
        // A source that gives up still leaves the window it is over, as a file manager does
        // when its drag is cancelled.
        if (m_entered)
            Leave();
        xcb_flush(m_c);
    }

private:
    void SendToTarget(xcb_atom_t type, uint32_t l1, uint32_t l2, uint32_t l3, uint32_t l4)
    {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = m_target;
        message.type = type;
        message.data.data32[0] = m_window;
        message.data.data32[1] = l1;
        message.data.data32[2] = l2;
        message.data.data32[3] = l3;
        message.data.data32[4] = l4;
        xcb_send_event(m_c, 0, m_target, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&message));
    }

    void Enter()
    {
        // XDND version 5, the types in the message itself: text/uri-list alone.
        SendToTarget(m_atoms.enter, 5u << 24, m_atoms.uriList, XCB_ATOM_NONE, XCB_ATOM_NONE);
        SendToTarget(m_atoms.position, 0, m_rootPosition, m_time, m_atoms.copy);
        m_entered = true;
        xcb_flush(m_c);
    }

    void Leave()
    {
        SendToTarget(m_atoms.leave, 0, 0, 0, 0);
        m_entered = false;
        Say("left");
    }

    void Handle(const xcb_generic_event_t& event)
    {
        const int type = event.response_type & 0x7f;
        if (type == XCB_CLIENT_MESSAGE) {
            const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(event);
            if (message.type == m_atoms.status && m_entered)
                Answered((message.data.data32[1] & 1u) != 0);
            else if (message.type == m_atoms.finished) {
                Say("finished");
                // The drop is over; a source that answers has nothing more to do.
                m_over = m_behaviour == "answer";
            }
        } else if (type == XCB_SELECTION_REQUEST) {
            Asked(reinterpret_cast<const xcb_selection_request_event_t&>(event));
        } else if (type == XCB_PROPERTY_NOTIFY) {
            const auto& change = reinterpret_cast<const xcb_property_notify_event_t&>(event);
            if (change.state != XCB_PROPERTY_DELETE)
                return;
            for (Transfer& transfer : m_transfers)
                if (transfer.requestor == change.window && transfer.property == change.atom &&
                    !transfer.ended)
                    transfer.nextAt = Clock::now() + std::chrono::milliseconds(500);
        }
    }

    /// The window answered a position.
    void Answered(bool accepted)
    {
        Say(accepted ? "status accept" : "status refuse");
        if (m_gesture == "drop") {
            if (m_dropped)
                return;
            SendToTarget(m_atoms.drop, 0, m_time, 0, 0);
            m_dropped = true;
            m_entered = false;
            Say("dropped");
        } else {
            Leave();
            m_leftAt = Clock::now();
            if (m_gesture == "reenter")
                m_enterAt = Clock::now() + std::chrono::milliseconds(50);
        }
    }

    void Notify(const xcb_selection_request_event_t& request, xcb_atom_t property)
    {
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = property;
        xcb_send_event(m_c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
    }

    void Asked(const xcb_selection_request_event_t& request)
    {
        Say("asked " + AtomName(m_c, request.target));
        // Requests of an older selection, or another one, are none of this drag's.
        if (request.selection != m_atoms.selection)
            return Notify(request, XCB_ATOM_NONE);
        // Obsolete readers name no property; the target is the property then.
        const xcb_atom_t property =
            request.property == XCB_ATOM_NONE ? request.target : request.property;
        if (request.target == m_atoms.targets) {
            const xcb_atom_t offered[] = {m_atoms.targets, m_atoms.uriList};
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                XCB_ATOM_ATOM, 32, 2, offered);
            return Notify(request, property);
        }
        if (request.target != m_atoms.uriList)
            return Notify(request, XCB_ATOM_NONE);
        if (m_behaviour == "silent")
            return;
        if (m_behaviour == "trickle") {
            const auto size = static_cast<uint32_t>(m_uriList.size());
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                m_atoms.incr, 32, 1, &size);
            const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(m_c, request.requestor, XCB_CW_EVENT_MASK, &events);
            m_transfers.push_back({request.requestor, property, request.target, 0, {}, false});
            return Notify(request, property);
        }
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, request.requestor, property, request.target,
                            8, static_cast<uint32_t>(m_uriList.size()), m_uriList.constData());
        Notify(request, property);
    }

    void SendNextBytes(Transfer& transfer)
    {
        // An empty piece after the last bytes ends the transfer.
        const QByteArray piece = m_uriList.mid(transfer.sent, 4);
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, transfer.requestor, transfer.property,
                            transfer.type, 8, static_cast<uint32_t>(piece.size()),
                            piece.constData());
        transfer.sent += piece.size();
        transfer.ended = piece.isEmpty();
        transfer.nextAt.reset();
    }

    xcb_connection_t* m_c;
    xcb_window_t m_target;
    uint32_t m_rootPosition;
    QByteArray m_behaviour;
    QByteArray m_gesture;
    QByteArray m_uriList;
    Atoms m_atoms{};
    xcb_window_t m_window = XCB_WINDOW_NONE;
    xcb_timestamp_t m_time = XCB_CURRENT_TIME;
    bool m_entered = false;
    bool m_dropped = false;
    bool m_over = false;
    std::optional<Clock::time_point> m_enterAt;
    std::optional<Clock::time_point> m_leftAt;
    std::vector<Transfer> m_transfers;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 8)
        return 2;
    const QByteArray behaviour = argv[4];
    const QByteArray gesture = argv[5];
    if ((behaviour != "answer" && behaviour != "silent" && behaviour != "trickle") ||
        (gesture != "drop" && gesture != "cross" && gesture != "reenter"))
        return 2;
    bool numbers = true;
    bool ok = false;
    const auto target = static_cast<xcb_window_t>(QByteArray(argv[1]).toUInt(&ok));
    numbers = numbers && ok;
    const uint x = QByteArray(argv[2]).toUInt(&ok);
    numbers = numbers && ok && x <= 0xffff;
    const uint y = QByteArray(argv[3]).toUInt(&ok);
    numbers = numbers && ok && y <= 0xffff;
    const int milliseconds = QByteArray(argv[6]).toInt(&ok);
    if (!numbers || !ok || milliseconds <= 0)
        return 2;

    const std::unique_ptr<xcb_connection_t, Disconnect> c(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(c.get()) != 0)
        return 3;
    Source source(c.get(), target, (x << 16) | y, behaviour, gesture, argv[7]);
    if (!source.Own())
        return 1;
    Say("owned");
    source.Run(Clock::now() + std::chrono::milliseconds(milliseconds));
    Say("done");
    return 0;
}
