// Real drags on real desktops: each desktop's own file manager drags a file onto the program's
// window, with the pointer moved and pressed as a user moves it (pressed on the file's icon,
// moved past the drag threshold, over the window, released), through the compositor or the X
// server, and the window then shows what the user expects. Each desktop is one file of
// tests/support/desktops, which tells how it is driven; the rows of one desktop follow each other
// in one session of it, as a user drags again, and a row that failed leaves the next one a new
// session. The test runs in a mount namespace of its own with an empty /tmp/.X11-unix, so that the
// X servers it starts use display sockets no other program sees.
//
// Each row prints one line with the MIME types that the file manager offered, so that a run's
// log shows which drags were made and what they carried.

#include "ChildProcess.h"
#include "DragDesktop.h"
#include "TestFiles.h"
#include "WaylandDesktops.h"

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QLineF>
#include <QtTest>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>

using namespace quillon::test;

namespace {

/// Whether the mount namespace with its own /tmp/.X11-unix was set up (needs root).
bool g_isolated = false;

/// The program under test: a copy of quillon_loopback_program in the test's folder, which
/// everyone may enter, so that it also runs as nobody when the build lies in a private folder.
QString g_program;

/// Every desktop whose drags the test makes (tests/support/desktops, one file each).
using MakeDesktop = std::unique_ptr<DragDesktop> (*)();
constexpr MakeDesktop Desktops[] = {
    MakeOpenboxDesktop, MakeXfceDesktop, MakeMateDesktop,  MakeCinnamonDesktop, MakeLxqtDesktop,
    MakeWestonDesktop,  MakeSwayDesktop, MakeLabwcDesktop, MakeKdeDesktop,      MakeGnomeDesktop,
};
/// The desktops of the drops a user makes by mistake, an X one and a Wayland one, each with the
/// first of its platforms.
const QStringList MistakesOn{"X11 (Openbox)", "sway"};

/// What the user drags.
enum class Dragged {
    File,        // one file
    TwoFiles,    // two files at once
    Folder,      // a folder
    NonUtf8Name, // one file whose name is not valid UTF-8
};

/// The program's window title, which names no file.
constexpr char ProgramTitle[] = "Quillon";

/// The loopback program under test and the line protocol it speaks.
class Program {
public:
    bool Start(const DragDesktop& desktop, const QByteArray& platform)
    {
        QList<QByteArray> environment = desktop.Environment();
        environment.append("QT_QPA_PLATFORM=" + platform);
        const QByteArray asan = qgetenv("ASAN_OPTIONS");
        if (!asan.isEmpty()) {
            // The X keyboard library's unterminated strndup buffers trip the strict checks.
            QList<QByteArray> options = asan.split(':');
            options.removeIf([](const QByteArray& o) { return o.startsWith("strict_string"); });
            environment.append("ASAN_OPTIONS=" + options.join(':'));
        }
        return m_child.Start(desktop.AsClient({g_program, "https://127.0.0.1:9", "/dev/null"}),
                             environment);
    }
    QByteArray Ask(const QByteArray& command)
    {
        if (!m_child.Write(command + "\n"))
            return {};
        for (;;) {
            const QByteArray line = m_child.ReadLine(30000);
            if (line.isEmpty() || line.startsWith(command))
                return line;
            m_unasked.append(line);
        }
    }
    /// The lines the program printed by itself (drags and drops) within waitMs, until a line
    /// that stop accepts.
    QByteArrayList Printed(int waitMs, const std::function<bool(const QByteArrayList&)>& stop)
    {
        QElapsedTimer timer;
        timer.start();
        while (!stop(m_unasked) && timer.elapsed() < waitMs) {
            const QByteArray line =
                m_child.ReadLine(int(std::max<qint64>(1, waitMs - timer.elapsed())));
            if (!line.isEmpty())
                m_unasked.append(line);
        }
        return m_unasked;
    }

private:
    ChildProcess m_child;
    QByteArrayList m_unasked;
};

/// The window's fields, from "fields": file, size, MD5, SHA-1, SHA-256.
QStringList Fields(Program& program)
{
    const QByteArray answer = program.Ask("fields");
    if (!answer.startsWith("fields "))
        return {"no answer: " + QString::fromUtf8(answer)};
    return QString::fromUtf8(answer.mid(7)).split('\t');
}

/// Whether the desktop carries a drag from its Wayland file manager (Thunar) to an X window:
/// the file at item dragged onto Thunar as an X client, showing the empty folder, which copies or
/// moves it there. Empty when the X window did not show.
std::optional<bool> CarriesDragToX(DragDesktop& desktop, const QString& folder, const QPoint& item)
{
    if (!QDir().mkpath(folder) || !QFile::setPermissions(folder, QFile::Permissions(0x7777)))
        return std::nullopt;
    const QString name = QFileInfo(folder).fileName();
    ChildProcess target;
    if (!target.Start(desktop.AsClient({"env", "GDK_BACKEND=x11", "thunar", folder}),
                      WithoutAccessibility(desktop.Environment())) ||
        !QTest::qWaitFor([&] { return !desktop.Window(name).isEmpty(); }, 30000))
        return std::nullopt;
    const QRect frame = PlaceWindow(desktop, name, QRect(680, 150, 560, 500));
    if (frame.isEmpty() || !Drag(desktop, item, frame.center()))
        return std::nullopt;
    const bool carried = QTest::qWaitFor([&] { return !QDir(folder).isEmpty(); }, 5000);
    target.Terminate();
    return carried;
}

} // namespace

class DesktopDragTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void drag_data();
    void drag();
    void cleanupTestCase();

private:
    QTemporaryDir m_dir;
    int m_folders = 0;
    /// The last row's desktop, while it passed, and its place in Desktops.
    std::unique_ptr<DragDesktop> m_desktop;
    int m_running = -1;
};

void DesktopDragTests::initTestCase()
{
    if (!g_isolated)
        QSKIP("needs root for a mount namespace with a private /tmp/.X11-unix");
    std::signal(SIGPIPE, SIG_IGN);
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
                             "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    QVERIFY(m_dir.isValid());
    // Everyone may enter, so that programs run as nobody reach the files and runtime folders.
    QVERIFY(QFile::setPermissions(m_dir.path(), QFile::Permissions(0x7755)));
    g_program = m_dir.filePath("quillon_loopback_program");
    QVERIFY(QFile::copy(QStringLiteral(QUILLON_LOOPBACK_PROGRAM), g_program));
}

void DesktopDragTests::drag_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<Dragged>("dragged");

    for (int d = 0; d < int(std::size(Desktops)); ++d) {
        const std::unique_ptr<DragDesktop> desktop = Desktops[d]();
        if (!HaveDesktop(*desktop)) {
            qInfo("%s is left out: it needs %s", qPrintable(desktop->Name()),
                  qPrintable(desktop->Needs().join(", ")));
            continue;
        }
        for (const QByteArray& platform : desktop->Platforms())
            QTest::addRow("%s, %s, program on %s", qPrintable(desktop->Name()),
                          qPrintable(desktop->ManagerName()), platform == "xcb" ? "X11" : "Wayland")
                << d << platform << Dragged::File;
    }
    // The drops a user makes by mistake, on an X desktop and a Wayland one.
    for (int d = 0; d < int(std::size(Desktops)); ++d) {
        const std::unique_ptr<DragDesktop> desktop = Desktops[d]();
        if (!MistakesOn.contains(desktop->Name()) || !HaveDesktop(*desktop))
            continue;
        const QByteArray platform = desktop->Platforms().front();
        const QByteArray name = desktop->Name().toUtf8() + ", " + desktop->ManagerName().toUtf8();
        QTest::addRow("%s: two files at once", name.constData())
            << d << platform << Dragged::TwoFiles;
        QTest::addRow("%s: a folder", name.constData()) << d << platform << Dragged::Folder;
        QTest::addRow("%s: a name not in UTF-8", name.constData())
            << d << platform << Dragged::NonUtf8Name;
    }
}

void DesktopDragTests::drag()
{
    QFETCH(int, which);
    QFETCH(QByteArray, platform);
    QFETCH(Dragged, dragged);

    // The folder the file manager shows, named after the row so that its window's title is
    // the row's own.
    const QString name = QString("source-%1").arg(++m_folders);
    QVERIFY(QDir(m_dir.path()).mkdir(name));
    const QString folder = m_dir.filePath(name);
    QVERIFY(QFile::setPermissions(folder, QFile::Permissions(0x7755)));
    const QByteArray content = PatternBytes(300000, quint8(m_folders));
    QByteArray file = QFile::encodeName(folder) + "/download.iso";
    if (dragged == Dragged::NonUtf8Name)
        file = QFile::encodeName(folder) + "/caf\xe9-\xff.iso";
    {
        // The exact bytes of the name: not through QFile, which would encode it again.
        QFile out;
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        QVERIFY(out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
        QCOMPARE(out.write(content), content.size());
    }
    if (dragged == Dragged::TwoFiles) {
        QFile signature(folder + "/download.iso.sig");
        QVERIFY(signature.open(QIODevice::WriteOnly));
        QCOMPARE(signature.write("signature"), 9);
    }
    if (dragged == Dragged::Folder) {
        QVERIFY(QFile::remove(QFile::decodeName(file)));
        QVERIFY(QDir(folder).mkdir("downloads"));
        QVERIFY(QFile::setPermissions(folder + "/downloads", QFile::Permissions(0x7755)));
    }

    // The desktop, the file manager and the program, each window where the user would have it:
    // the file manager on the left, the program on the right. The previous row's desktop goes on
    // when it was the same one, as a user drags again in the same session; a desktop that does
    // not do its part is started anew, three times at most, before the program has had any part.
    std::unique_ptr<DragDesktop> desktop;
    if (m_running == which && m_desktop && m_desktop->Alive())
        desktop = std::move(m_desktop);
    m_desktop.reset();
    m_running = -1;
    std::unique_ptr<ChildProcess> manager;
    std::unique_ptr<Program> program;
    QRect managerFrame;
    QRect programFrame;
    QPoint item;
    QString failure;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (attempt > 1)
            qInfo("attempt %d: %s; the desktop is started again", attempt - 1, qPrintable(failure));
        program.reset();
        if (manager)
            manager->Terminate();
        if (attempt > 1 || !desktop) {
            desktop = Desktops[which]();
            failure = "the desktop did not come up";
            if (!desktop->Start(m_dir.path()))
                continue;
        }
        manager = std::make_unique<ChildProcess>();
        failure = "the file manager did not show its window";
        if (!manager->Start(desktop->AsClient(desktop->FileManager(folder)),
                            WithoutAccessibility(desktop->Environment())) ||
            !QTest::qWaitFor([&] { return !desktop->Window(name).isEmpty(); }, 30000))
            continue;
        failure = "the file manager showed no selection of its items";
        managerFrame = PlaceWindow(*desktop, name, QRect(0, 0, 660, 700));
        item = managerFrame.isEmpty() ? QPoint() : FindItem(*desktop, managerFrame);
        if (item.isNull())
            continue;
        if (desktop->Name() == "weston" && platform == "xcb") {
            failure = "the file manager did not show a second window, as an X client";
            const std::optional<bool> carried =
                CarriesDragToX(*desktop, m_dir.filePath(name + "-x11"), item);
            if (!carried)
                continue;
            if (!*carried)
                QSKIP("weston carries no drag from a Wayland window to an X window: Thunar on "
                      "Wayland dragged the file onto Thunar on X11, which got nothing");
            // Thunar may have moved it.
            if (!QFileInfo::exists(QFile::decodeName(file))) {
                QFile again(QFile::decodeName(file));
                QVERIFY(again.open(QIODevice::WriteOnly));
                QCOMPARE(again.write(content), content.size());
            }
        }
        program = std::make_unique<Program>();
        QVERIFY(program->Start(*desktop, platform));
        // The program not showing its window is not the desktop's to answer for.
        // (Within 30 s of the clock: a desktop's search for a window may itself take a second.)
        QVERIFY(QTest::qWaitFor([&] { return !desktop->Window(ProgramTitle).isEmpty(); }, 30000));
        programFrame = PlaceWindow(*desktop, ProgramTitle,
                                   QRect(QPoint(680, 150), desktop->Window(ProgramTitle).size()));
        failure = "the windows could not be placed side by side: the file manager at " +
                  Show(managerFrame) + ", the program at " + Show(programFrame);
        // The program must not cover the item, and where the desktop stacks its windows, the
        // file manager, raised by the press, must not cover the program.
        if (programFrame.isEmpty() || programFrame.contains(item) ||
            (!desktop->Tiles() && managerFrame.intersects(programFrame)))
            continue;
        failure.clear();
        break;
    }
    if (!failure.isEmpty())
        QSKIP(qPrintable("the desktop did not do its part three times: " + failure));

    const QStringList before = Fields(*program);
    QCOMPARE(before.size(), 5);
    // A drag that did not reach the window is made again, twice at most: the file manager may
    // have taken the press for a click while it was busy.
    QByteArrayList printed;
    const auto dropped = [](const QByteArrayList& lines) {
        return std::any_of(lines.begin(), lines.end(),
                           [](const QByteArray& line) { return line.startsWith("drop "); });
    };
    for (int attempt = 1; attempt <= 3 && !dropped(printed); ++attempt) {
        QVERIFY(Drag(*desktop, item, programFrame.center()));
        printed = program->Printed(10000, dropped);
        if (!dropped(printed))
            qInfo("drag %d: the program printed %s", attempt, printed.join(" | ").constData());
    }
    if (!dropped(printed)) {
        // What the screen showed, for the log of a drag that did not arrive.
        const QString shot = QDir(qEnvironmentVariable("QUILLON_TEST_TMP", QDir::tempPath()))
                                 .filePath(QString("desktop_drag_test-%1.png").arg(m_folders));
        desktop->Screen().save(shot);
        qInfo("file manager %s, item at %d,%d, program %s; the screen is in %s",
              qPrintable(Show(managerFrame)), item.x(), item.y(), qPrintable(Show(programFrame)),
              qPrintable(shot));
    }
    QByteArrayList entered = printed;
    entered.removeIf([](const QByteArray& line) { return !line.startsWith("drag "); });
    QVERIFY2(!entered.isEmpty(), "no drag entered the program's window");
    qInfo("the file manager offered %s", entered.first().mid(5).constData());
    QVERIFY2(dropped(printed), "the drag entered the window but was not dropped on it");

    const QStringList fields = Fields(*program);
    if (dragged == Dragged::TwoFiles || dragged == Dragged::Folder) {
        QCOMPARE(fields, before);
    } else {
        QCOMPARE(fields.value(0), QFile::decodeName(file));
        QCOMPARE(fields.value(2), Hex(content, QCryptographicHash::Md5));
        QCOMPARE(fields.value(3), Hex(content, QCryptographicHash::Sha1));
        QCOMPARE(fields.value(4), Hex(content, QCryptographicHash::Sha256));
    }
    // The next row of the same desktop drags in this session.
    program.reset();
    manager->Terminate();
    m_desktop = std::move(desktop);
    m_running = which;
}

void DesktopDragTests::cleanupTestCase()
{
    m_desktop.reset();
}

int main(int argc, char** argv)
{
    // Before Qt starts any thread: unshare needs a single-threaded process.
    g_isolated = EnterPrivateDisplaySockets();
    QGuiApplication app(argc, argv);
    DesktopDragTests tests;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tests, argc, argv);
}

#include "DesktopDragTest.moc"
