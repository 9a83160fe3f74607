#include "shell/Lifetime.h"

#include "shell/Application.h"
#include "shell/MainWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace quillon {

namespace {

// Longer than Qt gives a clipboard manager to take the copied text over (5 s).
constexpr std::chrono::seconds TeardownBound(8);

/// Ends the process with exitCode unless it is dismissed within the bound: taking the window and
/// Qt's connection to the desktop down waits on other processes. The clipboard manager takes
/// the copied text over; an X server that no longer answers, or Qt's Wayland client joining
/// its event thread while the connection leaves that thread waiting (seen with Qt 6.4 on
/// weston), would otherwise keep a process without a window for good. Nothing is left to save
/// by then.
class TeardownDeadline {
public:
    TeardownDeadline(std::chrono::seconds bound, int exitCode)
        : m_thread([this, bound, exitCode] {
              std::unique_lock lock(m_mutex);
              if (!m_woken.wait_for(lock, bound, [this] { return m_dismissed; }))
                  std::_Exit(exitCode);
          })
    {}
    TeardownDeadline(const TeardownDeadline&) = delete;
    TeardownDeadline& operator=(const TeardownDeadline&) = delete;
    ~TeardownDeadline()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_dismissed = true;
        }
        m_woken.notify_one();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_woken;
    bool m_dismissed = false;
    std::thread m_thread; // last: it starts once the rest is in place
};

/// True when Qt would hand the clipboard's text to a clipboard manager as its application
/// object goes: on X11 (the freedesktop CLIPBOARD_MANAGER hand-over), and only while the program
/// owns the clipboard. Qt's Wayland client hands nothing over; the compositor drops a selection
/// whose owner has gone, unless a manager of its own copied it already.
bool ClipboardToHandOver()
{
    return QGuiApplication::platformName() == QLatin1String("xcb") &&
           QGuiApplication::clipboard()->ownsClipboard();
}

/// Acts on the window's close request before Qt hides the window; the window accepts every
/// close. With nothing to hand over, the process ends there: Qt's teardown of the window waits
/// on the desktop and, with Qt 6.4's Wayland client, now and then destroys a mutex that its
/// event thread still holds. With text to hand over, the teardown's bound starts there: hiding
/// already writes to the desktop, and with an X server that has stopped reading, a window that
/// has drawn enough to fill the connection waits there for good.
class CloseWatch : public QObject {
public:
    explicit CloseWatch(std::optional<TeardownDeadline>& deadline) : m_deadline(deadline) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close && !m_deadline) {
            if (!ClipboardToHandOver()) {
                std::fflush(nullptr);
                std::_Exit(0);
            }
            m_deadline.emplace(TeardownBound, 0);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::optional<TeardownDeadline>& m_deadline;
};

} // namespace

int RunProgram(const LookupEndpoints& endpoints, const MainWindow::ReportLookup& lookup,
               const std::function<void(MainWindow& window)>& started)
{
    // One heap for every thread, set before the first thread starts. The C library would give
    // each thread that allocates a heap of its own (a drop's second digest pass, its clipboard
    // reads, every lookup), and memory freed in one is never reused by another: a lookup's
    // libcurl and OpenSSL would grow a fresh heap beside what the drop's digest buffers left
    // free in the first. The threads here allocate little and seldom, so sharing one heap costs
    // them no waiting worth measuring.
    mallopt(M_ARENA_MAX, 1);
    int argc = 1;
    char name[] = "quillon";
    char* argv[] = {name, nullptr};
    auto application = std::make_unique<QApplication>(argc, argv);
    ConfigureApplication(*application);

    // Declared before the window, so that a bound started at its close outlives it.
    std::optional<TeardownDeadline> deadline;
    auto window = std::make_unique<MainWindow>(endpoints, lookup);
    CloseWatch closeWatch(deadline);
    window->installEventFilter(&closeWatch);
    SetIconOnceDrawn(*window);
    window->ShowCentred();
    if (started)
        started(*window);
    const int exitCode = QApplication::exec();
    std::fflush(nullptr);
    // With nothing to hand over, the process ends here: the system closes the connection to
    // the desktop, which then forgets the window. Qt's own teardown waits on threads and on the
    // desktop: Qt 6.4's Wayland client stops its two event threads as its display goes, and
    // when the UI thread has just prepared a read for the first one, that thread quits without
    // reading or cancelling it, so the second waits in wl_display_read_events for good (about
    // one close in ten on sway, right after the map). The same teardown has also ended in
    // libwayland's refcount assertion.
    if (!ClipboardToHandOver())
        std::_Exit(exitCode);
    if (!deadline)
        deadline.emplace(TeardownBound, exitCode);

    // A lookup's result now has no window to go to: Qt drops its connection with the window.
    window.reset();
    // Qt offers the clipboard's text to the clipboard manager (the freedesktop
    // CLIPBOARD_MANAGER hand-over on X11) when its application object goes, so a digest
    // copied here is still on the clipboard after the window closed.
    application.reset();
    std::fflush(nullptr);
    return exitCode;
}

} // namespace quillon
