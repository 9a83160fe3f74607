// quillon-clipboard-drop-bench PATH [RUNS]: times the whole handling of one accepted drop of
// PATH in the program's own window (MainWindow::AnalyseDroppedFile, both clipboard reads
// included), first with a quiet clipboard (no owner), then with a clipboard whose owner names its
// types and never hands over the text. The owner is a window of a second X connection of this
// process, on the X display in DISPLAY, served by a thread that answers nothing but the question
// for its types: to the drop it is another program that hangs. On Qt's X11 platform that is the
// session's display. On its Wayland platform it is the compositor's Xwayland: the owner's window
// is shown there and takes the focus from the program's, and the drops read through the
// compositor (data-control and its Xwayland bridge) or through Xwayland itself. Figures are
// medians over the runs. Prints one JSON object.

#include "DropWindow.h"

#include "clipboard/ClipboardRead.h"

#include <QGuiApplication>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

namespace {

using quillon::bench::Clock;
using quillon::bench::MillisecondsSince;
using quillon::bench::SettleWindow;

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = atom != nullptr ? atom->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(atom);
    return found;
}

/// The clipboard's owner that never answers: a window of its own connection.
class SilentOwner {
public:
    explicit SilentOwner(xcb_connection_t* c) : m_c(c)
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        m_window = xcb_generate_id(c);
        // Painted by the server, so that a compositor gets a frame of it and shows it.
        const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        m_clipboard = Atom(c, "CLIPBOARD");
        m_targets = Atom(c, "TARGETS");
        m_utf8String = Atom(c, "UTF8_STRING");
    }
    ~SilentOwner()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    SilentOwner(const SilentOwner&) = delete;
    SilentOwner& operator=(const SilentOwner&) = delete;

    /// Maps the window; true once the server says it is mapped (a window manager may frame it).
    bool Show()
    {
        xcb_map_window(m_c, m_window);
        xcb_flush(m_c);
        for (;;) {
            pollfd wait{xcb_get_file_descriptor(m_c), POLLIN, 0};
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_c)) {
                const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                std::free(event);
                if (mapped)
                    return true;
            }
            if (xcb_connection_has_error(m_c) != 0 || ::poll(&wait, 1, 10000) <= 0)
                return false;
        }
    }

    /// Takes CLIPBOARD; true once the server says it is ours. From then on a thread answers
    /// the question for its types, and nothing else.
    bool TakeClipboard()
    {
        xcb_set_selection_owner(m_c, m_window, m_clipboard, XCB_CURRENT_TIME);
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(m_c, xcb_get_selection_owner(m_c, m_clipboard), nullptr);
        const bool owns = owner != nullptr && owner->owner == m_window;
        std::free(owner);
        if (owns)
            m_thread = std::thread([this] { AnswerTypesOnly(); });
        return owns;
    }

private:
    void AnswerTypesOnly()
    {
        while (!m_stop && xcb_connection_has_error(m_c) == 0) {
            pollfd wait{xcb_get_file_descriptor(m_c), POLLIN, 0};
            ::poll(&wait, 1, 50);
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_c)) {
                if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST)
                    AnswerTypes(reinterpret_cast<const xcb_selection_request_event_t*>(event));
                std::free(event);
            }
        }
    }

    void AnswerTypes(const xcb_selection_request_event_t* request)
    {
        if (request->target != m_targets)
            return; // the text is never sent, nor refused
        const xcb_atom_t offered[] = {m_targets, m_utf8String};
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, request->requestor, request->property,
                            XCB_ATOM_ATOM, 32, 2, offered);
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request->time;
        notify.requestor = request->requestor;
        notify.selection = request->selection;
        notify.target = request->target;
        notify.property = request->property;
        xcb_send_event(m_c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
        xcb_flush(m_c);
    }

    xcb_connection_t* m_c;
    xcb_window_t m_window = 0;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
    xcb_atom_t m_targets = XCB_ATOM_NONE;
    xcb_atom_t m_utf8String = XCB_ATOM_NONE;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

/// Waits until a read of the clipboard runs out of time, as it does once the silent owner's
/// selection has reached the reader (a compositor's bridge offers it a moment after the owner
/// took it); false when it has not within 10 s.
bool WaitUntilOwnerReached()
{
    const Clock::time_point start = Clock::now();
    while (MillisecondsSince(start) < 10000) {
        const quillon::ClipboardReading reading = quillon::ReadDesktopClipboard(
            std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
        if (reading.outcome == quillon::ClipboardOutcome::Unanswered)
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    }
    return false;
}

std::vector<double> TimeDrops(quillon::MainWindow& window, const std::string& path, int runs)
{
    std::vector<double> drops;
    for (int run = 0; run < runs; ++run) {
        const Clock::time_point start = Clock::now();
        window.AnalyseDroppedFile(path);
        drops.push_back(MillisecondsSince(start));
        SettleWindow();
    }
    return drops;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fputs("usage: quillon-clipboard-drop-bench PATH [RUNS]\n", stderr);
        return 2;
    }
    const std::string path = argv[1];
    const int runs = argc == 3 ? std::atoi(argv[2]) : 7;
    int qtArgc = 1;
    char name[] = "quillon-clipboard-drop-bench";
    char* qtArgv[] = {name, nullptr};
    QApplication application(qtArgc, qtArgv);

    const std::unique_ptr<quillon::MainWindow> shownWindow = quillon::bench::ShownDropWindow();
    quillon::MainWindow& window = *shownWindow;

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        std::fputs("cannot reach the X display of the clipboard's owner\n", stderr);
        return 1;
    }
    const bool wayland = QGuiApplication::platformName() == "wayland";
    bool focused = false;
    {
        SilentOwner owner(connection);
        // In a Wayland session the owner's window takes the focus, as the program the user
        // copied from would have it; sway also hands its seat to Xwayland only then.
        if (wayland) {
            const auto waitForFocus = [&window](bool focus) {
                const Clock::time_point start = Clock::now();
                while (window.isActiveWindow() != focus && MillisecondsSince(start) < 10000)
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            };
            waitForFocus(true);
            if (!owner.Show()) {
                std::fputs("cannot show the owner's window\n", stderr);
                return 1;
            }
            waitForFocus(false);
        }
        SettleWindow();
        focused = window.isActiveWindow();

        window.AnalyseDroppedFile(path); // the page cache, OpenSSL and the first connections
        SettleWindow();
        if (runs < 1 || window.Digests().Md5Hex.size() != 32) {
            std::fputs("need a readable, accepted file and at least one run\n", stderr);
            return 1;
        }
        const double quiet = quillon::bench::Median(TimeDrops(window, path, runs));

        if (!owner.TakeClipboard() || !WaitUntilOwnerReached()) {
            std::fputs("cannot take the clipboard\n", stderr);
            return 1;
        }
        const double silent = quillon::bench::Median(TimeDrops(window, path, runs));
        std::printf("{\"runs\": %d, \"platform\": \"%s\", \"focused\": %s, \"quiet_ms\": %.3f, "
                    "\"silent_ms\": %.3f}\n",
                    runs, qPrintable(QGuiApplication::platformName()), focused ? "true" : "false",
                    quiet, silent);
    }
    xcb_disconnect(connection);
    return 0;
}
