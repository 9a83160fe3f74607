#pragma once

// Stops every open and every read of one file until the test has decided on it, through the
// kernel's fanotify permission events: a test can refuse exactly the n-th open, or change the
// file just before a read goes on. Needs root (CAP_SYS_ADMIN).

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <thread>
#include <unistd.h>

namespace quillon::test {

class FileGate {
public:
    enum class Access { Open, Read };
    /// Called on the gate's own thread before the access goes on; count is the number of
    /// accesses of that kind so far, from 1. False refuses it: the caller gets EPERM. It must
    /// not open or read the file itself.
    using Judge = std::function<bool(Access access, int count)>;

    FileGate(const std::string& path, Judge judge) : m_judge(std::move(judge))
    {
        m_fanotify = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        m_wake = ::eventfd(0, EFD_CLOEXEC);
        if (m_fanotify < 0 || m_wake < 0 ||
            ::fanotify_mark(m_fanotify, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ACCESS_PERM, AT_FDCWD,
                            path.c_str()) != 0)
            return;
        m_thread = std::thread([this] { Serve(); });
    }
    ~FileGate()
    {
        if (m_thread.joinable()) {
            const std::uint64_t one = 1;
            if (::write(m_wake, &one, sizeof one) != static_cast<ssize_t>(sizeof one))
                std::abort(); // joining would wait for ever
            m_thread.join();
        }
        // Closing the group lets through whatever still waits for an answer.
        if (m_fanotify >= 0)
            ::close(m_fanotify);
        if (m_wake >= 0)
            ::close(m_wake);
    }
    FileGate(const FileGate&) = delete;
    FileGate& operator=(const FileGate&) = delete;

    /// False where the system does not let this process hold back opens and reads.
    static bool Available()
    {
        const int fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }

    bool isValid() const { return m_thread.joinable(); }
    int opens() const { return m_opens; }
    int reads() const { return m_reads; }

private:
    void Serve()
    {
        alignas(fanotify_event_metadata) char buffer[4096];
        for (;;) {
            pollfd waits[2] = {{m_fanotify, POLLIN, 0}, {m_wake, POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (waits[1].revents & POLLIN)
                return;
            const ssize_t size = ::read(m_fanotify, buffer, sizeof buffer);
            if (size <= 0)
                continue;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = size; FAN_EVENT_OK(event, left);
                 event = FAN_EVENT_NEXT(event, left)) {
                bool allow = true;
                if (event->mask & FAN_OPEN_PERM)
                    allow = m_judge(Access::Open, ++m_opens);
                else if (event->mask & FAN_ACCESS_PERM)
                    allow = m_judge(Access::Read, ++m_reads);
                fanotify_response response{event->fd,
                                           static_cast<__u32>(allow ? FAN_ALLOW : FAN_DENY)};
                // Unanswered, the access would wait for ever.
                if (::write(m_fanotify, &response, sizeof response) !=
                    static_cast<ssize_t>(sizeof response))
                    std::abort();
                if (event->fd >= 0)
                    ::close(event->fd);
            }
        }
    }

    Judge m_judge;
    int m_fanotify = -1;
    int m_wake = -1;
    std::atomic<int> m_opens{0};
    std::atomic<int> m_reads{0};
    std::thread m_thread;
};

} // namespace quillon::test
