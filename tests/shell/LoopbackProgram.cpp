// The program as main.cpp builds it, with the lookup aimed at a loopback server, and a line
// protocol on standard input through which a test acts as the user:
//   drop PATH   drops the file at PATH on the window; answers "dropped E"
//   press       clicks "Get status";                  answers "pressed E"
//   copy        clicks "Copy" of the MD5 row and closes the confirmation; answers "copied"
//   md5         answers "md5 #RRGGBB DESCRIPTION": the MD5 field's colour and its
//               accessible description
//   sha1        answers "sha1 #RRGGBB DESCRIPTION", the same of the SHA-1 field
//   active      answers "active A", A being 1 when a window of the program has the focus
//   icon        answers "icon I", I being 1 once the window's icon is set (after its first
//               frame)
//   fields      answers "fields FILE<TAB>SIZE<TAB>MD5<TAB>SHA1<TAB>SHA256", the fields' texts
//   close       asks the window to close, as the close box does; answers nothing
// where E is 1 when "Get status" is enabled afterwards, else 0. It prints "closing" when the
// window has a close request, from the desktop or from close, before the program acts on it. A
// drag from another program (not drop's own) prints "drag TYPES" as it enters the window (the
// MIME types it offers, comma-separated), and its drop prints "drop RECEIVED SHOWN" once the
// window has handled it and shows the file's figures: the monotonic clock's times, in
// nanoseconds, at which the drop reached the window and at which the figures were in place.
//
// Usage: quillon_loopback_program REPORT_ORIGIN CA_FILE

#include "shell/Lifetime.h"
#include "shell/MainWindow.h"

#include "lookup/detail/LookupRunDetail.h"

#include "DropSimulation.h"
#include "WindowFixture.h"

#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QSocketNotifier>
#include <QTest>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

/// Reads commands from standard input as they come and carries them out on the UI thread.
class CommandReader : public QObject {
public:
    explicit CommandReader(quillon::MainWindow& window)
        : QObject(&window), m_window(window), m_notifier(STDIN_FILENO, QSocketNotifier::Read)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] { ReadCommands(); });
        // Installed after the program's own filters, so it sees the request first.
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close)
            Print("closing");
        // The drop command's own drag is answered by "dropped" alone.
        if (m_dropping)
            return QObject::eventFilter(watched, event);
        if (event->type() == QEvent::DragEnter)
            Print("drag " +
                  static_cast<QDragEnterEvent*>(event)->mimeData()->formats().join(',').toUtf8());
        // The window examines a dropped file in a call it queues as the drop returns: a call
        // queued from a call queued now runs after it.
        if (event->type() == QEvent::Drop) {
            const qint64 received = MonotonicNs();
            QMetaObject::invokeMethod(
                this,
                [this, received] {
                    QMetaObject::invokeMethod(
                        this,
                        [received] {
                            Print("drop " + QByteArray::number(received) + " " +
                                  QByteArray::number(MonotonicNs()));
                        },
                        Qt::QueuedConnection);
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static qint64 MonotonicNs()
    {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

    static void Print(const QByteArray& line)
    {
        std::fputs((line + "\n").constData(), stdout);
        std::fflush(stdout);
    }

    void ReadCommands()
    {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            m_notifier.setEnabled(false); // the test went away; the window stays until closed
            return;
        }
        m_pending.append(chunk, n);
        for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
            const QByteArray line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            Run(line);
        }
    }

    void Run(const QByteArray& line)
    {
        auto* status = quillon::test::Find<QPushButton>(m_window, "GetStatusButton");
        QByteArray answer = "unknown command";
        if (line.startsWith("drop ")) {
            m_dropping = true;
            quillon::test::DropUriList(m_window, quillon::test::FileUri(line.mid(5).toStdString()),
                                       QPoint(300, 100));
            m_dropping = false;
            answer = "dropped ";
        } else if (line == "press") {
            QTest::mouseClick(status, Qt::LeftButton);
            answer = "pressed ";
        } else if (line == "copy") {
            const quillon::test::BoxDismisser dismisser;
            QTest::mouseClick(quillon::test::Find<QPushButton>(m_window, "CopyMd5Button"),
                              Qt::LeftButton);
            answer = "copied";
        } else if (line == "md5" || line == "sha1") {
            const auto* field =
                quillon::test::Find<QLineEdit>(m_window, line == "md5" ? "Md5Field" : "Sha1Field");
            answer = line + " " + field->palette().color(QPalette::Base).name().toLatin1() + " " +
                     field->accessibleDescription().toUtf8();
        } else if (line == "fields") {
            QStringList texts;
            for (const char* name :
                 {"FileField", "SizeField", "Md5Field", "Sha1Field", "Sha256Field"})
                texts.append(quillon::test::Find<QLineEdit>(m_window, name)->text());
            answer = "fields " + texts.join('\t').toUtf8();
        } else if (line == "icon") {
            answer = QApplication::windowIcon().isNull() ? "icon 0" : "icon 1";
        } else if (line == "active") {
            answer = QGuiApplication::focusWindow() != nullptr ? "active 1" : "active 0";
        } else if (line == "close") {
            // The platform window's close request: the event a window manager's close box
            // turns into on every platform.
            m_window.windowHandle()->close();
            return;
        }
        if (answer.endsWith(' '))
            answer += status->isEnabled() ? "1" : "0";
        Print(answer);
    }

    quillon::MainWindow& m_window;
    QSocketNotifier m_notifier;
    QByteArray m_pending;
    bool m_dropping = false;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: quillon_loopback_program REPORT_ORIGIN CA_FILE\n", stderr);
        return 2;
    }
    quillon::LookupEndpoints endpoints;
    endpoints.ReportHost = argv[1];
    endpoints.Fetch.CaFile = argv[2];
    endpoints.Probe.EchoAddress = "127.0.0.1";

    // The program as main.cpp runs it, but for the lookup's endpoints, a host whose second
    // loopback address stands for a network, and a reader that goes with the window.
    const auto lookup = [](const std::string& sha256Hex, const quillon::LookupEndpoints& to) {
        return quillon::RunLookup(sha256Hex, to, {{127, 0, 0, 2}});
    };
    std::_Exit(quillon::RunProgram(endpoints, lookup,
                                   [](quillon::MainWindow& window) { new CommandReader(window); }));
}
