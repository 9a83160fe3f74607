#pragma once

// Talking to another program over a socket or a pipe under one deadline. The other side may
// hang, trickle, send too much or hang up; none of these waits past the deadline, and none of
// them raises SIGPIPE.

#include "clipboard/ClipboardRead.h"

#include <QByteArray>
#include <optional>
#include <signal.h>

namespace quillon {

/// Owns a socket or pipe descriptor; closes it when it goes out of scope.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    /// Gives the descriptor up to the caller, who closes it.
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd = -1;
};

/// Milliseconds from now until deadline, rounded up; 0 once it has passed.
int MillisecondsLeft(Deadline deadline);

/// Waits until fd is ready for events; false once the deadline has passed or on an error. For
/// POLLIN a peer that hung up counts as ready: the read that follows finds the end of the data.
/// For POLLOUT it does not.
bool WaitFor(int fd, short events, Deadline deadline);

/// How a read of a whole answer ended.
enum class ReadEnd {
    Complete,   ///< the writer closed its end
    TooLong,    ///< more than the limit came; the rest was not waited for
    Unanswered, ///< the deadline passed first, or the read failed
};

struct ReadResult {
    ReadEnd end = ReadEnd::Unanswered;
    QByteArray bytes; ///< everything read, when Complete
};

/// Reads fd (non-blocking or not) until the writer closes it, more than limit bytes came, or
/// the deadline passes.
ReadResult ReadToEnd(int fd, Deadline deadline, qsizetype limit);

/// Reads exactly size bytes from a non-blocking fd; nullopt when it ends, fails or the deadline
/// passes first.
std::optional<QByteArray> ReadExactly(int fd, qsizetype size, Deadline deadline);

/// Writes all of bytes to a non-blocking socket; false when the peer is gone or does not take
/// them before the deadline. Never raises SIGPIPE.
bool SendAll(int fd, const QByteArray& bytes, Deadline deadline);

/// How a connection attempt ended.
enum class ConnectEnd {
    Connected,
    NoServer,   ///< nothing listens there, or the address cannot be used
    Unanswered, ///< the server takes no more connections (its queue is full), or the deadline
};

struct Connection {
    ConnectEnd end = ConnectEnd::NoServer;
    Descriptor socket; ///< non-blocking, close-on-exec; set when Connected
};

/// Connects a non-blocking stream socket to a Unix socket: path is a file name, or an abstract
/// name when it starts with a zero byte. A path too long for a socket address is NoServer.
Connection ConnectUnix(const QByteArray& path, Deadline deadline);

/// Keeps SIGPIPE from ending the process while it lives, on this thread: libraries that write
/// to a socket without MSG_NOSIGNAL (libxcb) raise it when the peer has gone. The signal is
/// blocked, and one raised meanwhile is taken off the thread before the old mask returns.
class SigpipeBlocked {
public:
    SigpipeBlocked();
    ~SigpipeBlocked();
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

private:
    sigset_t m_previous;
    bool m_wasPending = false;
};

} // namespace quillon
