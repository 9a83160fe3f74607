#pragma once

// A private X server for tests that run a program on X11, and a client that looks at that
// program's windows and asks them to close the way a window manager does.

#include "ChildProcess.h"

#include <QByteArray>
#include <QRect>
#include <QStringList>
#include <QtGlobal>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace quillon::test {

/// Xvfb on a display number of its own choosing, reachable only through its local socket;
/// ended when this object goes.
class XServer {
public:
    XServer() = default;
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer() { m_process.Terminate(); }

    /// Starts a 1024 x 768 screen and waits until it takes connections; false when Xvfb is
    /// missing or does not come up.
    bool Start()
    {
        if (!m_process.Start({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                              "1024x768x24"}))
            return false;
        const QByteArray number = m_process.ReadLine(20000).trimmed();
        if (number.isEmpty())
            return false;
        m_display = ":" + number;
        return true;
    }

    /// ":N", the value for DISPLAY.
    QByteArray Display() const { return m_display; }

    /// What a program started on this server needs in its environment, as "NAME=value" entries.
    QStringList ProgramEnvironment() const
    {
        QStringList environment{"DISPLAY=" + QString::fromLatin1(m_display),
                                QStringLiteral("QT_QPA_PLATFORM=xcb")};
        // The X keyboard library hands strndup buffers of exactly the given length without a
        // terminating zero, which AddressSanitizer's strict string checks take for an
        // overflow. The program is still checked for everything else.
        if (qEnvironmentVariableIsSet("ASAN_OPTIONS")) {
            QStringList options =
                qEnvironmentVariable("ASAN_OPTIONS").split(u':', Qt::SkipEmptyParts);
            options.removeIf(
                [](const QString& option) { return option.startsWith(u"strict_string_checks"); });
            environment.append("ASAN_OPTIONS=" + options.join(u':'));
        }
        return environment;
    }

private:
    ChildProcess m_process;
    QByteArray m_display;
};

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

/// The X server's answers that a window manager reads from a client window.
class XClient {
public:
    explicit XClient(const QByteArray& display)
        : m_connection(xcb_connect(display.constData(), nullptr))
    {}
    ~XClient() { xcb_disconnect(m_connection); }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool Connected() const { return xcb_connection_has_error(m_connection) == 0; }

    xcb_atom_t Atom(const char* name) const
    {
        const xcb_intern_atom_cookie_t cookie =
            xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(qstrlen(name)), name);
        const ReplyPtr<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(m_connection, cookie, nullptr));
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }

    /// The property's raw bytes; empty when the window does not have it.
    QByteArray Property(xcb_window_t window, const char* name) const
    {
        const xcb_get_property_cookie_t cookie = xcb_get_property(
            m_connection, 0, window, Atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 20);
        const ReplyPtr<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(m_connection, cookie, nullptr));
        if (!reply)
            return {};
        return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                          xcb_get_property_value_length(reply.get()));
    }

    std::vector<quint32> Cardinals(xcb_window_t window, const char* name) const
    {
        const QByteArray bytes = Property(window, name);
        std::vector<quint32> values(static_cast<std::size_t>(bytes.size()) / 4);
        std::memcpy(values.data(), bytes.constData(), values.size() * 4);
        return values;
    }

    /// A mapped top-level window whose title is title, if there is one.
    std::optional<xcb_window_t> FindMappedWindow(const QByteArray& title) const
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const ReplyPtr<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, root), nullptr));
        if (!tree)
            return std::nullopt;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            const ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(
                    m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr));
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                Property(children[i], "WM_NAME") == title)
                return children[i];
        }
        return std::nullopt;
    }

    /// The window's client area in root coordinates.
    QRect Geometry(xcb_window_t window) const
    {
        const ReplyPtr<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const ReplyPtr<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, window, root, 0, 0), nullptr));
        if (!geometry || !origin)
            return {};
        return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    }

    /// What a window manager sends when the user asks to close a window (close box, the window
    /// menu's Close, Alt+F4).
    void RequestClose(xcb_window_t window) const
    {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = Atom("WM_PROTOCOLS");
        message.data.data32[0] = Atom("WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(m_connection);
    }

private:
    xcb_connection_t* m_connection;
};

} // namespace quillon::test
