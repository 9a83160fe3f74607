// CLIPBOARD of an X display, read on a connection of its own. Under Wayland this is Xwayland,
// which some compositors start only for the first X client, so the server is first asked to
// answer at all, within the deadline, before xcb (which would wait without end) connects.

#include "shell/ClipboardSources.h"

#include <QByteArray>
#include <QList>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace quillon {

namespace {

constexpr qsizetype TextLimit = 1 << 20;

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Answer> using Reply = std::unique_ptr<Answer, FreeReply>;

struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

/// True when the local X server of display (":N" or ":N.S") answers a connection before the
/// deadline. Its answer to a set-up without credentials, accepted or refused, is enough.
bool ServerAnswers(const QByteArray& display, Deadline deadline)
{
    if (!display.startsWith(':'))
        return false;
    const QByteArray number = display.mid(1).split('.').front();
    bool isNumber = false;
    number.toUInt(&isNumber);
    if (!isNumber)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = "/tmp/.X11-unix/X" + number;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool answered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        // Little-endian byte order, protocol 11.0, no authorisation.
        const char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        if (::send(fd, setup, sizeof setup, MSG_NOSIGNAL) == sizeof setup) {
            for (;;) {
                pollfd wait{fd, POLLIN, 0};
                const int ready = ::poll(&wait, 1, MillisecondsLeft(deadline));
                if (ready < 0 && errno == EINTR)
                    continue;
                answered = ready > 0 && (wait.revents & POLLIN) != 0;
                break;
            }
        }
    }
    ::close(fd);
    return answered;
}

xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name)
{
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

/// The owner's answer to a request to convert the selection: the property it wrote, or
/// XCB_ATOM_NONE when it refused; nullopt on time-out or a broken connection.
std::optional<xcb_atom_t> AwaitSelectionNotify(xcb_connection_t* connection, xcb_window_t window,
                                               Deadline deadline)
{
    for (;;) {
        while (const Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
            if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                continue;
            const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
            if (notify->requestor == window)
                return notify->property;
        }
        if (xcb_connection_has_error(connection) != 0)
            return std::nullopt;
        pollfd wait{xcb_get_file_descriptor(connection), POLLIN, 0};
        const int ready = ::poll(&wait, 1, MillisecondsLeft(deadline));
        if (ready == 0 || (ready < 0 && errno != EINTR))
            return std::nullopt;
    }
}

} // namespace

std::optional<QString> ReadX11Clipboard(Deadline deadline)
{
    const QByteArray display = qgetenv("DISPLAY");
    if (!ServerAnswers(display, deadline))
        return std::nullopt;
    const std::unique_ptr<xcb_connection_t, ConnectionCloser> connection(
        xcb_connect(display.constData(), nullptr));
    if (xcb_connection_has_error(connection.get()) != 0)
        return std::nullopt;
    xcb_connection_t* const c = connection.get();

    const xcb_atom_t clipboard = InternAtom(c, "CLIPBOARD");
    const xcb_atom_t utf8String = InternAtom(c, "UTF8_STRING");
    const xcb_atom_t incremental = InternAtom(c, "INCR");
    const xcb_atom_t property = InternAtom(c, "QUILLON_CLIPBOARD");
    if (clipboard == XCB_ATOM_NONE || utf8String == XCB_ATOM_NONE || property == XCB_ATOM_NONE)
        return std::nullopt;
    const Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr));
    if (!owner)
        return std::nullopt;
    if (owner->owner == XCB_WINDOW_NONE)
        return QString(); // the clipboard is empty

    // A window of no size that is never shown receives the text.
    const xcb_window_t window = xcb_generate_id(c);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    for (const xcb_atom_t target : {utf8String, static_cast<xcb_atom_t>(XCB_ATOM_STRING)}) {
        xcb_convert_selection(c, window, clipboard, target, property, XCB_CURRENT_TIME);
        xcb_flush(c);
        const std::optional<xcb_atom_t> written = AwaitSelectionNotify(c, window, deadline);
        if (!written)
            return std::nullopt;
        if (*written == XCB_ATOM_NONE)
            continue; // not offered in this form
        const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c,
            xcb_get_property(c, 1, window, *written, XCB_GET_PROPERTY_TYPE_ANY, 0, TextLimit / 4),
            nullptr));
        if (!reply)
            return std::nullopt;
        // Text sent in parts is far longer than any digest.
        if (reply->type == incremental || reply->bytes_after != 0)
            return QString();
        const QByteArray bytes(static_cast<const char*>(xcb_get_property_value(reply.get())),
                               xcb_get_property_value_length(reply.get()));
        return target == utf8String ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
    }
    return QString(); // no text on the clipboard
}

} // namespace quillon
