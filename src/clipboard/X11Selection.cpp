// Selections of a local X display (CLIPBOARD, and XdndSelection for a dropped file list), read
// on a connection of their own with every wait under the deadline. xcb reads the server's answer
// to the connection set-up, and the replies of its *_reply functions, without a time limit; so
// the set-up is done here, on a socket connected without blocking, and xcb is only ever asked
// for replies and events already received (xcb_poll_for_reply, xcb_poll_for_event) after poll()
// said that the socket has something.
// A server that never answers, answers in part or hangs up, and an owner that is silent,
// trickles or grabs the server, all end the read at the deadline at the latest.

#include "clipboard/DragRead.h"
#include "clipboard/detail/Sources.h"
#include "clipboard/detail/Waiting.h"
#include "clipboard/detail/XDisplay.h"

#include <X11/Xauth.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace quillon {

namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Answer> using Reply = std::unique_ptr<Answer, FreeReply>;

struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using XConnection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

struct AuthDisposer {
    void operator()(Xauth* auth) const { XauDisposeAuth(auth); }
};

constexpr char CookieName[] = "MIT-MAGIC-COOKIE-1";

void AppendCard16(QByteArray& bytes, std::uint16_t value)
{
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void AppendPadded(QByteArray& bytes, const char* data, qsizetype size)
{
    bytes.append(data, size);
    bytes.append((4 - size % 4) % 4, '\0');
}

/// The connection set-up request, in this machine's byte order (as xcb announces it), with
/// the cookie that the user's authority file holds for a local connection to display, if any.
QByteArray SetupRequest(unsigned display)
{
    QByteArray request;
    request.append(std::endian::native == std::endian::little ? 'l' : 'B');
    request.append('\0');
    AppendCard16(request, 11); // protocol 11.0
    AppendCard16(request, 0);

    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const QByteArray number = QByteArray::number(display);
    char* names[] = {const_cast<char*>(CookieName)};
    int nameLengths[] = {static_cast<int>(sizeof CookieName - 1)};
    const std::unique_ptr<Xauth, AuthDisposer> auth(XauGetBestAuthByAddr(
        FamilyLocal, static_cast<unsigned short>(std::strlen(host)), host,
        static_cast<unsigned short>(number.size()), number.constData(), 1, names, nameLengths));
    const qsizetype nameLength = auth ? auth->name_length : 0;
    const qsizetype dataLength = auth ? auth->data_length : 0;
    AppendCard16(request, static_cast<std::uint16_t>(nameLength));
    AppendCard16(request, static_cast<std::uint16_t>(dataLength));
    AppendCard16(request, 0);
    if (auth) {
        AppendPadded(request, auth->name, nameLength);
        AppendPadded(request, auth->data, dataLength);
    }
    return request;
}

/// The server's whole answer to the set-up request; nullopt when it refused, hung up or did
/// not answer in full before the deadline.
std::optional<QByteArray> SetUp(int socket, unsigned display, Deadline deadline)
{
    if (!SendAll(socket, SetupRequest(display), deadline))
        return std::nullopt;
    std::optional<QByteArray> answer = ReadExactly(socket, 8, deadline);
    constexpr char Success = 1;
    if (!answer || answer->at(0) != Success)
        return std::nullopt;
    std::uint16_t words = 0; // the length of the rest, in four-byte units
    std::memcpy(&words, answer->constData() + 6, sizeof words);
    const std::optional<QByteArray> rest = ReadExactly(socket, qsizetype{words} * 4, deadline);
    if (!rest)
        return std::nullopt;
    answer->append(*rest);
    return answer;
}

/// An xcb connection over socket, whose set-up answer has already been read here. xcb gets one
/// end of a socket pair on which it finds a copy of that answer; then the server's socket takes
/// that end's place under the same descriptor number, so that xcb goes on with the server,
/// which has answered exactly one set-up: ours. Null on failure.
XConnection HandOver(Descriptor socket, const QByteArray& setupAnswer, Deadline deadline)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
        return nullptr;
    const Descriptor far(pair[1]);
    // xcb writes its set-up request and then waits for the answer without a time limit; what
    // it finds readable before it wrote, it takes for events. So the copy goes in only once
    // the request has come out at the far end, from a thread that gives up at the deadline and
    // then hangs up, which ends xcb's wait too. The request itself is dropped with the far end.
    std::thread answering([&far, &setupAnswer, deadline] {
        if (!WaitFor(far.get(), POLLIN, deadline) || !SendAll(far.get(), setupAnswer, deadline))
            ::shutdown(far.get(), SHUT_RDWR);
    });
    XConnection connection(xcb_connect_to_fd(pair[0], nullptr));
    answering.join();
    if (xcb_connection_has_error(connection.get()) != 0)
        return nullptr;
    if (::dup3(socket.get(), xcb_get_file_descriptor(connection.get()), O_CLOEXEC) < 0)
        return nullptr;
    return connection;
}

/// Polls for the reply to request until the deadline; null on time-out, an X error or a
/// broken connection.
template <typename Answer>
Reply<Answer> AwaitReply(xcb_connection_t* c, unsigned int request, Deadline deadline)
{
    if (xcb_flush(c) <= 0)
        return nullptr;
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(c, request, &reply, &error) != 0) {
            std::free(error);
            return Reply<Answer>(static_cast<Answer*>(reply));
        }
        if (xcb_connection_has_error(c) != 0 ||
            !WaitFor(xcb_get_file_descriptor(c), POLLIN, deadline))
            return nullptr;
    }
}

/// The owner's answer to a request to convert the selection: the property it wrote, or
/// XCB_ATOM_NONE when it refused; nullopt on time-out or a broken connection.
std::optional<xcb_atom_t> AwaitSelectionNotify(xcb_connection_t* c, xcb_window_t window,
                                               Deadline deadline)
{
    if (xcb_flush(c) <= 0)
        return std::nullopt;
    for (;;) {
        while (const Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
            if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                continue;
            const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
            if (notify->requestor == window)
                return notify->property;
        }
        if (xcb_connection_has_error(c) != 0 ||
            !WaitFor(xcb_get_file_descriptor(c), POLLIN, deadline))
            return std::nullopt;
    }
}

/// The atoms of names, asked for together; nullopt when any is missing.
template <std::size_t N>
std::optional<std::array<xcb_atom_t, N>>
InternAtoms(xcb_connection_t* c, const std::array<const char*, N>& names, Deadline deadline)
{
    std::array<xcb_intern_atom_cookie_t, N> cookies{};
    for (std::size_t i = 0; i < N; ++i)
        cookies[i] = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
    std::array<xcb_atom_t, N> atoms{};
    for (std::size_t i = 0; i < N; ++i) {
        const auto reply = AwaitReply<xcb_intern_atom_reply_t>(c, cookies[i].sequence, deadline);
        if (!reply || reply->atom == XCB_ATOM_NONE)
            return std::nullopt;
        atoms[i] = reply->atom;
    }
    return atoms;
}

/// A connection of the program's own to a local X display, or why there is none.
struct Opened {
    XConnection connection;
    ClipboardOutcome failure = ClipboardOutcome::NoWay; ///< when connection is null
};

Opened Open(const QByteArray& display, Deadline deadline)
{
    const std::optional<unsigned> number = LocalDisplayNumber(display);
    if (!number)
        return {};
    Connection server;
    for (const QByteArray& path : DisplaySocketPaths(*number)) {
        server = ConnectUnix(path, deadline);
        if (server.end != ConnectEnd::NoServer)
            break;
    }
    if (server.end == ConnectEnd::NoServer)
        return {};
    if (server.end == ConnectEnd::Unanswered)
        return {nullptr, ClipboardOutcome::Unanswered};
    const std::optional<QByteArray> setup = SetUp(server.socket.get(), *number, deadline);
    if (!setup)
        return {nullptr, ClipboardOutcome::Unanswered};
    XConnection connection = HandOver(std::move(server.socket), *setup, deadline);
    if (!connection)
        return {nullptr, ClipboardOutcome::Unanswered};
    return {std::move(connection), ClipboardOutcome::NoWay};
}

/// A window of no size that is never shown, which receives what a selection's owner sends;
/// XCB_WINDOW_NONE when the display has no screen.
xcb_window_t CreateRequestor(xcb_connection_t* c)
{
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    if (screens.rem <= 0)
        return XCB_WINDOW_NONE;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    return window;
}

/// What asking a selection's owner for one form of it came to.
enum class Conversion {
    Whole,      ///< sent whole, up to the limit
    Refused,    ///< the owner does not offer that form
    Oversized,  ///< sent in parts (INCR), or longer than the limit
    Unanswered, ///< not by the deadline, or the connection broke
};

struct Converted {
    Conversion result = Conversion::Unanswered;
    QByteArray bytes; ///< set when Whole
};

/// Asks the owner of selection for it as target, into property of window, and reads what it
/// sent. Transfers in parts are only ever needed for more than any answer read here.
Converted Convert(xcb_connection_t* c, xcb_window_t window, xcb_atom_t selection, xcb_atom_t target,
                  xcb_atom_t property, xcb_atom_t incremental, qsizetype limit, Deadline deadline)
{
    xcb_convert_selection(c, window, selection, target, property, XCB_CURRENT_TIME);
    const std::optional<xcb_atom_t> written = AwaitSelectionNotify(c, window, deadline);
    if (!written)
        return {};
    if (*written == XCB_ATOM_NONE)
        return {Conversion::Refused, {}};
    // Up to the limit; a longer answer leaves bytes after it.
    const auto reply = AwaitReply<xcb_get_property_reply_t>(
        c,
        xcb_get_property(c, 1, window, *written, XCB_GET_PROPERTY_TYPE_ANY, 0,
                         static_cast<uint32_t>(limit / 4))
            .sequence,
        deadline);
    if (!reply)
        return {};
    if (reply->type == incremental || reply->bytes_after != 0)
        return {Conversion::Oversized, {}};
    return {Conversion::Whole,
            QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       xcb_get_property_value_length(reply.get()))};
}

ClipboardReading Unanswered()
{
    return {ClipboardOutcome::Unanswered, {}};
}

} // namespace

// What one display's reads keep between them: the connection and the names it asked for.
struct X11Clipboard::Link {
    XConnection connection;
    xcb_atom_t clipboard = XCB_ATOM_NONE;
    xcb_atom_t utf8String = XCB_ATOM_NONE;
    xcb_atom_t incremental = XCB_ATOM_NONE;
    xcb_atom_t property = XCB_ATOM_NONE;
};

X11Clipboard::X11Clipboard(QByteArray display) : m_display(std::move(display)) {}

X11Clipboard::~X11Clipboard() = default;

ClipboardReading X11Clipboard::Read(Deadline deadline)
{
    if (!m_link) {
        Opened opened = Open(m_display, deadline);
        if (!opened.connection)
            return {opened.failure, {}};
        constexpr std::array<const char*, 4> Names = {"CLIPBOARD", "UTF8_STRING", "INCR",
                                                      "QUILLON_CLIPBOARD"};
        const auto atoms = InternAtoms(opened.connection.get(), Names, deadline);
        if (!atoms)
            return Unanswered();
        const auto [clipboard, utf8String, incremental, property] = *atoms;
        m_link.reset(
            new Link{std::move(opened.connection), clipboard, utf8String, incremental, property});
    }
    xcb_connection_t* const c = m_link->connection.get();
    const auto owner = AwaitReply<xcb_get_selection_owner_reply_t>(
        c, xcb_get_selection_owner(c, m_link->clipboard).sequence, deadline);
    if (!owner)
        return Unanswered();
    if (owner->owner == XCB_WINDOW_NONE)
        return {ClipboardOutcome::Text, {}}; // the clipboard is empty
    // A window for this read alone: an answer still on its way to an earlier read's window is
    // never taken for this one's.
    const xcb_window_t window = CreateRequestor(c);
    if (window == XCB_WINDOW_NONE)
        return Unanswered();
    const struct WindowDestroyer {
        xcb_connection_t* c;
        xcb_window_t window;
        ~WindowDestroyer() { xcb_destroy_window(c, window); }
    } destroyer{c, window};
    for (const xcb_atom_t target : {m_link->utf8String, static_cast<xcb_atom_t>(XCB_ATOM_STRING)}) {
        const Converted text = Convert(c, window, m_link->clipboard, target, m_link->property,
                                       m_link->incremental, ClipboardTextLimit, deadline);
        switch (text.result) {
        case Conversion::Whole:
            return {ClipboardOutcome::Text, target == m_link->utf8String
                                                ? QString::fromUtf8(text.bytes)
                                                : QString::fromLatin1(text.bytes)};
        case Conversion::Refused:
            continue; // not offered in this form
        case Conversion::Oversized:
            // Text sent in parts is larger than the owner would send whole: no digest.
            return {ClipboardOutcome::NoDigest, {}};
        case Conversion::Unanswered:
            return Unanswered();
        }
    }
    return {ClipboardOutcome::NoDigest, {}}; // no text on the clipboard
}

std::optional<QByteArray> ReadX11DragUriList(const QByteArray& display, qsizetype limit,
                                             Deadline deadline)
{
    // libxcb writes without MSG_NOSIGNAL: a server that hangs up must not end the process.
    const SigpipeBlocked quietPipe;
    const Opened opened = Open(display, deadline);
    if (!opened.connection)
        return std::nullopt;
    xcb_connection_t* const c = opened.connection.get();

    constexpr std::array<const char*, 4> Names = {"XdndSelection", "text/uri-list", "INCR",
                                                  "QUILLON_DROP"};
    const auto atoms = InternAtoms(c, Names, deadline);
    if (!atoms)
        return std::nullopt;
    const auto [selection, uriList, incremental, property] = *atoms;
    const xcb_window_t window = CreateRequestor(c);
    if (window == XCB_WINDOW_NONE)
        return std::nullopt;
    // Without a drag, the server itself refuses at once: the selection has no owner.
    Converted list = Convert(c, window, selection, uriList, property, incremental, limit, deadline);
    if (list.result != Conversion::Whole)
        return std::nullopt;
    return std::move(list.bytes);
}

} // namespace quillon
