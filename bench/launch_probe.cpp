// quillon-launch-probe [--settle MS] PROGRAM [ARGS...]: starts PROGRAM on the X display
// named by DISPLAY and measures, from the moment before it is started, how long until its
// first top-level window is mapped and until the first pixels are drawn inside that
// window (the person sees the window then). After another MS milliseconds it reads the
// program's peak and current resident memory, then ends it. Prints one JSON object.
//
// Drawing is seen through the X Damage extension on the root window, which reports every
// rectangle drawn anywhere on the screen; the first one inside the mapped window after the
// map is the program's first paint. The same probe measures every program, so the
// comparison holds whatever the probe itself costs.

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct ConnectionClose {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

// The kibibytes on one "Name:   123 kB" line of /proc/PID/status; -1 when absent.
long StatusKib(pid_t pid, const char* name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string prefix = std::string(name) + ":";
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

void SleepMilliseconds(long ms)
{
    timespec delay{ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

// Ends the program this probe started, and reaps it.
void EndChild(pid_t pid)
{
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return;
        SleepMilliseconds(10);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

struct Rectangle {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool Intersects(const xcb_rectangle_t& r) const
    {
        return r.x < x + width && x < r.x + r.width && r.y < y + height && y < r.y + r.height;
    }
};

} // namespace

int main(int argc, char** argv)
{
    long settle = 0;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--settle") == 0) {
        settle = std::strtol(argv[2], nullptr, 10);
        first = 3;
    }
    if (first >= argc) {
        std::fputs("usage: quillon-launch-probe [--settle MS] PROGRAM [ARGS...]\n", stderr);
        return 2;
    }

    int screenNumber = 0;
    std::unique_ptr<xcb_connection_t, ConnectionClose> connection(
        xcb_connect(nullptr, &screenNumber));
    xcb_connection_t* const c = connection.get();
    if (xcb_connection_has_error(c)) {
        std::fputs("cannot open the display\n", stderr);
        return 1;
    }
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
    if (!damage || !damage->present) {
        std::fputs("the display has no Damage extension\n", stderr);
        return 1;
    }
    std::free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;
    const uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &events);
    xcb_damage_create(c, xcb_generate_id(c), root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    // A round trip, so that nothing the program does can come before the probe listens.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    pid_t pid = 0;
    const Clock::time_point start = Clock::now();
    if (posix_spawnp(&pid, argv[first], nullptr, nullptr, argv + first, environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[first]);
        return 1;
    }

    std::optional<double> mappedMs;
    std::optional<double> paintedMs;
    xcb_window_t window = XCB_NONE;
    Rectangle area;
    const Clock::time_point deadline = start + std::chrono::seconds(20);
    pollfd descriptor{xcb_get_file_descriptor(c), POLLIN, 0};
    while (!paintedMs && Clock::now() < deadline && !xcb_connection_has_error(c)) {
        std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(xcb_poll_for_event(c),
                                                                         &std::free);
        if (!event) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                std::fputs("the program ended before it showed a window\n", stderr);
                return 1;
            }
            ::poll(&descriptor, 1, 50);
            continue;
        }
        const Clock::time_point now = Clock::now();
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_MAP_NOTIFY && !mappedMs) {
            const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event.get());
            if (map->override_redirect)
                continue; // a tooltip or menu, not the window
            window = map->window;
            mappedMs = MillisecondsBetween(start, now);
            std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
                xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &std::free);
            if (geometry)
                area = {geometry->x, geometry->y, geometry->width, geometry->height};
        } else if (type == damage->first_event + XCB_DAMAGE_NOTIFY && mappedMs) {
            const auto* notify = reinterpret_cast<xcb_damage_notify_event_t*>(event.get());
            if (area.Intersects(notify->area))
                paintedMs = MillisecondsBetween(start, now);
        }
    }
    if (!paintedMs) {
        EndChild(pid);
        std::fputs("no window was drawn in time\n", stderr);
        return 1;
    }
    if (settle > 0)
        SleepMilliseconds(settle);
    const long peak = StatusKib(pid, "VmHWM");
    const long resident = StatusKib(pid, "VmRSS");
    EndChild(pid);
    std::printf(
        "{\"mapped_ms\": %.3f, \"painted_ms\": %.3f, \"peak_rss_kib\": %ld, \"rss_kib\": %ld}\n",
        *mappedMs, *paintedMs, peak, resident);
    return 0;
}
