// Runs the real program on a private X server, looks at its window the way a window manager
// does, and closes it the way a window manager does for the close box and Alt+F4.

#include "MappedFiles.h"

#include <QProcess>
#include <QtTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace {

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
        if (!values.empty())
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

// Motif window manager hints, as window managers read them.
constexpr quint32 MwmHintsFunctions = 1u << 0;
constexpr quint32 MwmFunctionAll = 1u << 0;
constexpr quint32 MwmFunctionMinimize = 1u << 3;
constexpr quint32 MwmFunctionMaximize = 1u << 4;
constexpr quint32 MwmFunctionClose = 1u << 5;

bool Offers(const std::vector<quint32>& mwm, quint32 function)
{
    if (mwm.size() < 2 || !(mwm[0] & MwmHintsFunctions))
        return true; // no functions hint: the window manager offers everything
    const bool allBut = mwm[1] & MwmFunctionAll;
    return allBut ? !(mwm[1] & function) : (mwm[1] & function) != 0;
}

} // namespace

class CloseTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void closeRequestEndsWithExitCodeZero();

private:
    QProcess m_server;
    QByteArray m_display;
};

void CloseTests::initTestCase()
{
    // A private X server of 1024 x 768 that picks a free display number and tells it.
    m_server.start(QStringLiteral("Xvfb"),
                   {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
    QVERIFY2(m_server.waitForStarted(10000), "Xvfb is missing: run scripts/deps.sh");
    QTRY_VERIFY_WITH_TIMEOUT(m_server.canReadLine(), 20000);
    m_display = ":" + m_server.readLine().trimmed();
    QVERIFY(m_display.size() > 1);
}

void CloseTests::cleanupTestCase()
{
    m_server.terminate();
    m_server.waitForFinished(10000);
}

void CloseTests::closeRequestEndsWithExitCodeZero()
{
    XClient x(m_display);
    QVERIFY(x.Connected());

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", QString::fromLatin1(m_display));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    // A session bus address that leads nowhere: with none at all, D-Bus would start a bus for
    // the display, whose helper outlives the test.
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillon-test-bus");
    // The X keyboard library hands strndup buffers of exactly the given length without a
    // terminating zero, which AddressSanitizer's strict string checks take for an overflow.
    // The program is still checked for everything else.
    if (environment.contains("ASAN_OPTIONS")) {
        QStringList options = environment.value("ASAN_OPTIONS").split(':', Qt::SkipEmptyParts);
        options.removeIf(
            [](const QString& option) { return option.startsWith("strict_string_checks"); });
        environment.insert("ASAN_OPTIONS", options.join(':'));
    }
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Arguments that Qt itself would obey if it saw them, and a path to a real file.
    program.start(QStringLiteral(QUILLON_EXECUTABLE),
                  {"-platform", "offscreen", "-qwindowtitle", "Hijacked", "-geometry",
                   "100x100+0+0", "-style", "windows", "/etc/hostname"});
    QVERIFY(program.waitForStarted(10000));

    std::optional<xcb_window_t> window;
    QTRY_VERIFY_WITH_TIMEOUT((window = x.FindMappedWindow("Quillon 1.21c")).has_value(), 30000);

    // No window manager here, so the outer size is the client size: centred on 1024 x 768.
    QCOMPARE(x.Geometry(*window), QRect(212, 269, 600, 230));

    const std::vector<quint32> sizeHints = x.Cardinals(*window, "WM_NORMAL_HINTS");
    QVERIFY(sizeHints.size() >= 9);
    QVERIFY(sizeHints[0] & (1u << 4)); // minimum size given
    QVERIFY(sizeHints[0] & (1u << 5)); // maximum size given
    QCOMPARE(QSize(int(sizeHints[5]), int(sizeHints[6])), QSize(600, 230));
    QCOMPARE(QSize(int(sizeHints[7]), int(sizeHints[8])), QSize(600, 230));

    const std::vector<quint32> mwm = x.Cardinals(*window, "_MOTIF_WM_HINTS");
    QVERIFY(Offers(mwm, MwmFunctionClose));
    QVERIFY(!Offers(mwm, MwmFunctionMinimize));
    QVERIFY(!Offers(mwm, MwmFunctionMaximize));

    // The icon follows the window's first frame.
    const auto hasIcon32 = [&] {
        const std::vector<quint32> icon = x.Cardinals(*window, "_NET_WM_ICON");
        for (std::size_t at = 0; at + 2 <= icon.size();
             at += 2 + std::size_t(icon[at]) * icon[at + 1])
            if (icon[at] == 32 && icon[at + 1] == 32)
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(hasIcon32(), 30000);

    // Nothing the window does not need is loaded at start: not libcurl with its two dozen
    // libraries (loaded by the first lookup), not Qt's image format plugins.
    QVERIFY(!quillon::test::MapsContain("libcurl", program.processId()));
    QVERIFY(!quillon::test::MapsContain("/imageformats/", program.processId()));
    QVERIFY(quillon::test::MapsContain("libQt6Widgets", program.processId())); // maps were read

    const std::vector<quint32> protocols = x.Cardinals(*window, "WM_PROTOCOLS");
    QVERIFY(std::find(protocols.begin(), protocols.end(), x.Atom("WM_DELETE_WINDOW")) !=
            protocols.end());

    x.RequestClose(*window);
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

QTEST_GUILESS_MAIN(CloseTests)
#include "CloseTest.moc"
