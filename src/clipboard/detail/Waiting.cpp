#include "clipboard/detail/Waiting.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillon {

Descriptor::~Descriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

int MillisecondsLeft(Deadline deadline)
{
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool WaitFor(int fd, short events, Deadline deadline)
{
    for (;;) {
        pollfd wait{fd, events, 0};
        const int ready = ::poll(&wait, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        // A pipe whose writer has gone says POLLHUP alone: it is readable all the same, and
        // the read finds the end of the data.
        const short wanted = (events & POLLIN) != 0 ? static_cast<short>(events | POLLHUP) : events;
        return ready > 0 && (wait.revents & wanted) != 0 &&
               (wait.revents & (POLLERR | POLLNVAL)) == 0;
    }
}

ReadResult ReadToEnd(int fd, Deadline deadline, qsizetype limit)
{
    ReadResult result;
    char chunk[16384];
    for (;;) {
        if (!WaitFor(fd, POLLIN, deadline))
            return {ReadEnd::Unanswered, {}};
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            return {ReadEnd::Unanswered, {}};
        if (n == 0) {
            result.end = ReadEnd::Complete;
            return result;
        }
        result.bytes.append(chunk, n);
        if (result.bytes.size() > limit)
            return {ReadEnd::TooLong, {}};
    }
}

std::optional<QByteArray> ReadExactly(int fd, qsizetype size, Deadline deadline)
{
    QByteArray bytes(size, Qt::Uninitialized);
    qsizetype done = 0;
    while (done < size) {
        if (!WaitFor(fd, POLLIN, deadline))
            return std::nullopt;
        const ssize_t n = ::read(fd, bytes.data() + done, static_cast<size_t>(size - done));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return std::nullopt;
        done += n;
    }
    return bytes;
}

bool SendAll(int fd, const QByteArray& bytes, Deadline deadline)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        if (!WaitFor(fd, POLLOUT, deadline))
            return false;
        const ssize_t n = ::send(fd, bytes.constData() + done,
                                 static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

Connection ConnectUnix(const QByteArray& path, Deadline deadline)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A file name needs its terminating zero inside the address; an abstract name does not.
    const bool abstract = path.startsWith('\0');
    const size_t room = sizeof address.sun_path - (abstract ? 0 : 1);
    if (path.isEmpty() || static_cast<size_t>(path.size()) > room)
        return {ConnectEnd::NoServer, {}};
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    const auto length = static_cast<socklen_t>(
        offsetof(sockaddr_un, sun_path) + static_cast<size_t>(path.size()) + (abstract ? 0 : 1));

    Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket)
        return {ConnectEnd::NoServer, {}};
    int result = 0;
    do {
        result = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), length);
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        return {ConnectEnd::Connected, std::move(socket)};
    // A Unix socket whose listener has a full queue says EAGAIN at once rather than waiting:
    // that server is not taking its connections, and waiting would only add one more.
    if (errno == EAGAIN)
        return {ConnectEnd::Unanswered, {}};
    if (errno != EINPROGRESS)
        return {ConnectEnd::NoServer, {}};
    if (!WaitFor(socket.get(), POLLOUT, deadline))
        return {ConnectEnd::Unanswered, {}};
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
        return {ConnectEnd::NoServer, {}};
    return {ConnectEnd::Connected, std::move(socket)};
}

namespace {

sigset_t SigpipeOnly()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

bool SigpipePending()
{
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

} // namespace

SigpipeBlocked::SigpipeBlocked()
{
    const sigset_t pipe = SigpipeOnly();
    m_wasPending = SigpipePending();
    pthread_sigmask(SIG_BLOCK, &pipe, &m_previous);
}

SigpipeBlocked::~SigpipeBlocked()
{
    // A write that raised SIGPIPE here left it pending on this thread; it is taken off before
    // the old mask would deliver it. One that was pending before is not ours to take.
    if (!m_wasPending && SigpipePending()) {
        const sigset_t pipe = SigpipeOnly();
        const timespec none{0, 0};
        while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}

} // namespace quillon
