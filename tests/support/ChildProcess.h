#pragma once

// A helper process for tests that also run threads. QProcess starts its child with a
// vfork-style clone that runs ThreadSanitizer's after-fork code in the parent's memory once the
// test has a second thread (QtTest's watchdog is one), after which ThreadSanitizer refuses every
// new thread; posix_spawn does not have that effect.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
// glibc 2.36 declares pidfd_open without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quillon::test {

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// Ends the child if it still runs: its input is closed, then it is killed after 5 s.
    ~ChildProcess()
    {
        CloseInput();
        if (m_pid > 0 && !WaitForExit(5000))
            Kill();
        if (m_output >= 0)
            ::close(m_output);
        if (m_pidfd >= 0)
            ::close(m_pidfd);
    }

    /// Starts arguments[0] (looked up in PATH) with its standard input and output on pipes;
    /// standard error stays the test's. The child gets this process's environment, with each
    /// NAME=value of overrides in place of NAME. False when it cannot be started.
    /// The child is killed when the test ends without ending it (a sanitizer's report ends a
    /// test at once, a crash too): left behind, an X server or a clipboard owner would hold
    /// CTest's output pipe open until the test's time-out. A child that changes its user, or
    /// forks away, outlives the test as before.
    bool Start(const QStringList& arguments, const QList<QByteArray>& overrides = {})
    {
        const QString program = QStandardPaths::findExecutable(arguments.value(0));
        if (program.isEmpty())
            return false;
        static const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        QStringList command = arguments;
        command.front() = program;
        if (!setpriv.isEmpty())
            command = QStringList{setpriv, QStringLiteral("--pdeathsig"), QStringLiteral("KILL"),
                                  QStringLiteral("--")} +
                      command;

        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0)
            return false;
        if (::pipe2(output, O_CLOEXEC) != 0) {
            ::close(input[0]);
            ::close(input[1]);
            return false;
        }
        std::vector<QByteArray> bytes;
        for (const QString& argument : command)
            bytes.push_back(argument.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& argument : bytes)
            argv.push_back(argument.data());
        argv.push_back(nullptr);

        std::vector<char*> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const QByteArray current(*entry);
            const QByteArray name = current.left(current.indexOf('=') + 1); // "NAME="
            const auto replaces = [&](const QByteArray& o) { return o.startsWith(name); };
            if (name.isEmpty() || std::none_of(overrides.begin(), overrides.end(), replaces))
                environment.push_back(*entry);
        }
        for (const QByteArray& entry : overrides)
            environment.push_back(const_cast<char*>(entry.constData()));
        environment.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        ::posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        const int failed =
            ::posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environment.data());
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        m_output = output[0];
        if (failed != 0) {
            m_pid = -1;
            CloseInput();
            return false;
        }
        m_pidfd = ::pidfd_open(m_pid, 0);
        return true;
    }

    /// The next line of the child's output without its line end; empty on time-out or end.
    QByteArray ReadLine(int timeoutMs)
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const qsizetype end = m_buffered.indexOf('\n');
            if (end >= 0) {
                const QByteArray line = m_buffered.left(end);
                m_buffered.remove(0, end + 1);
                return line;
            }
            if (!ReadSome(deadline))
                return {};
        }
    }

    /// All output until the child closes it; what came so far on time-out.
    QByteArray ReadAll(int timeoutMs)
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (ReadSome(deadline)) {
        }
        QByteArray all;
        all.swap(m_buffered);
        return all;
    }

    /// Writes all of bytes to the child's input; false when it cannot take them. A child that
    /// has ended raises SIGPIPE here, which the test should ignore.
    bool Write(const QByteArray& bytes)
    {
        qsizetype done = 0;
        while (m_input >= 0 && done < bytes.size()) {
            const ssize_t n = ::write(m_input, bytes.constData() + done,
                                      static_cast<size_t>(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        return m_input >= 0;
    }

    void CloseInput()
    {
        if (m_input >= 0)
            ::close(m_input);
        m_input = -1;
    }

    /// Waits for the child to end and reaps it; false when it still runs after timeoutMs.
    bool WaitForExit(int timeoutMs)
    {
        if (m_pid <= 0)
            return true;
        if (m_pidfd >= 0) {
            pollfd wait{m_pidfd, POLLIN, 0};
            if (::poll(&wait, 1, timeoutMs) <= 0)
                return false;
        }
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        m_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        m_coreDumped = WIFSIGNALED(status) && WCOREDUMP(status);
        m_pid = -1;
        return true;
    }

    /// Whether the child has ended (and is then reaped); a wait on something it should do can
    /// end at once when it has.
    bool Exited() { return WaitForExit(0); }

    /// Asks the child to end (SIGTERM) and waits up to 5 s for it; then kills it.
    void Terminate()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        if (!WaitForExit(5000))
            Kill();
    }

    void Kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        WaitForExit(-1);
    }

    /// The exit status once WaitForExit succeeded; -1 when the child was ended by a signal.
    int exitCode() const { return m_exitCode; }
    /// The signal that ended the child once WaitForExit succeeded, else 0.
    int signal() const { return m_signal; }
    /// True once WaitForExit succeeded when the child's end wrote a core dump.
    bool coreDumped() const { return m_coreDumped; }
    /// The child's process id while it runs, else 0 or less.
    pid_t pid() const { return m_pid; }

private:
    bool ReadSome(std::chrono::steady_clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (m_output < 0 || left.count() <= 0)
            return false;
        pollfd wait{m_output, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char chunk[4096];
        const ssize_t n = ::read(m_output, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        m_buffered.append(chunk, n);
        return true;
    }

    pid_t m_pid = -1;
    int m_pidfd = -1;
    int m_input = -1;
    int m_output = -1;
    int m_exitCode = -1;
    int m_signal = 0;
    bool m_coreDumped = false;
    QByteArray m_buffered;
};

/// Runs arguments[0] to its end with no input; its exit status, or -1 when it could not run
/// or did not end within timeoutMs (it is then killed).
inline int RunToEnd(const QStringList& arguments, QByteArray* output = nullptr,
                    int timeoutMs = 30000, const QList<QByteArray>& overrides = {})
{
    ChildProcess child;
    if (!child.Start(arguments, overrides))
        return -1;
    child.CloseInput();
    const QByteArray out = child.ReadAll(timeoutMs);
    if (output)
        *output = out;
    if (!child.WaitForExit(timeoutMs)) {
        child.Kill();
        return -1;
    }
    return child.exitCode();
}

/// RunToEnd for command run as the unprivileged user "nobody" (the test must be root).
/// A ThreadSanitizer suppressions file is read by the child, as nobody, who may not be let
/// into a checkout that only its owner can enter; the child is given a copy anyone may read.
inline int RunAsNobody(const QStringList& command, QByteArray* output, int timeoutMs)
{
    const QStringList line =
        QStringList{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"} +
        command;
    QStringList options = QString::fromLocal8Bit(qgetenv("TSAN_OPTIONS")).split(':');
    for (QString& option : options) {
        if (!option.startsWith("suppressions="))
            continue;
        static QTemporaryFile copy(QDir::tempPath() + "/quillon-tsan-XXXXXX.supp");
        if (!copy.isOpen()) {
            QFile original(option.mid(int(sizeof "suppressions=") - 1));
            if (!original.open(QIODevice::ReadOnly) || !copy.open())
                return -1;
            copy.write(original.readAll());
            copy.flush();
            copy.setPermissions(copy.permissions() | QFile::ReadGroup | QFile::ReadOther);
        }
        option = "suppressions=" + copy.fileName();
        return RunToEnd(line, output, timeoutMs,
                        {"TSAN_OPTIONS=" + options.join(':').toLocal8Bit()});
    }
    return RunToEnd(line, output, timeoutMs);
}

/// The stacks of every thread of process pid, from gdb, for the log of a test that found it
/// waiting where it should not; empty without gdb.
inline QByteArray ThreadStacks(pid_t pid)
{
    QByteArray stacks;
    if (!QStandardPaths::findExecutable(QStringLiteral("gdb")).isEmpty())
        RunToEnd({"gdb", "-p", QString::number(pid), "-batch", "-ex", "thread apply all bt"},
                 &stacks, 60000);
    return stacks;
}

} // namespace quillon::test
