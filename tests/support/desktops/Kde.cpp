// KDE's KWin on its X11 windowed backend on Xvfb, with Xwayland: the pointer and keyboard are
// the Xvfb's. Windows are found and placed by KWin scripts, loaded over KWin's D-Bus interface,
// that print what they found into KWin's log. Dolphin, a native Wayland client, is the file
// manager.

#include "ChildProcess.h"
#include "DragDesktop.h"
#include "SessionDesktops.h"
#include "WaylandDesktops.h"
#include "XTestSeat.h"

#include <QDBusMessage>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace quillon::test {
namespace {

class KwinDragDesktop : public DragDesktop {
public:
    QString Name() const override { return "KDE (KWin)"; }
    QString ManagerName() const override { return "Dolphin"; }
    QStringList Needs() const override
    {
        return {"kwin_wayland", "Xvfb", "Xwayland", "dbus-daemon", "xdotool", "import", "dolphin"};
    }

    // Relies on declaration order: m_folder is built before m_log takes a path in it, and m_log
    // before m_kwin receives it, so KWin's log lands in the temporary folder that RunScript later
    // reads.
    KwinDragDesktop() : m_log(m_folder.filePath("kwin.log")), m_kwin({1280, 800}, m_log) {}

    bool Start(const QString& under) override
    {
        // Without a valid folder there is nowhere for the log or the script files, so the desktop
        // fails before KWin starts.
        if (!m_folder.isValid() || !m_kwin.Start(under))
            return false;
        // The pointer, keyboard and screen shots all go through the host display that KWin runs
        // on.
        m_seat.SetDisplay(m_kwin.HostDisplay());
        return true;
    }
    bool Alive() override { return m_kwin.Alive(); }
    QList<QByteArray> Environment() const override { return m_kwin.Environment(); }
    QByteArrayList Platforms() const override { return {"wayland", "xcb"}; }
    QStringList FileManager(const QString& folder) const override
    {
        return {"env", "QT_QPA_PLATFORM=wayland", "dolphin", folder};
    }

    QRect Window(const QString& title) override
    {
        const QStringList lines =
            RunScript("for (const w of windows) if (w.caption.indexOf(" + Quoted(title) +
                      ") >= 0) { const g = w.frameGeometry; "
                      "say(g.x + ' ' + g.y + ' ' + g.width + ' ' + "
                      "g.height); }");
        // Only the first window whose caption matches counts. When none matches, lines is empty,
        // value(0) splits into one empty string, and the size check returns an empty rect.
        const QStringList numbers = lines.value(0).split(' ');
        if (numbers.size() != 4)
            return {};
        return QRect(numbers[0].toInt(), numbers[1].toInt(), numbers[2].toInt(),
                     numbers[3].toInt());
    }
    bool Place(const QString& title, const QRect& frame) override
    {
        // True when at least one matching window was given the frame and said so. False when none
        // matched or the script failed.
        return !RunScript(QString("for (const w of windows) if (w.caption.indexOf(%1) >= 0) { "
                                  "w.frameGeometry = {x: %2, y: %3, width: %4, height: %5}; "
                                  "say('placed'); }")
                              .arg(Quoted(title))
                              .arg(frame.x())
                              .arg(frame.y())
                              .arg(frame.width())
                              .arg(frame.height()))
                    .isEmpty();
    }
    QImage Screen() override { return m_seat.Screen(); }
    bool Pointer(const QPoint& at) override { return m_seat.Pointer(at); }
    bool Button(bool down) override { return m_seat.Button(down); }
    bool Keys(const QByteArray& combination) override { return m_seat.Keys(combination); }

private:
    static QString Quoted(const QString& text)
    {
        // Backslashes are doubled before quotes are escaped, so the escaping backslashes are not
        // doubled again: a'b becomes 'a\'b'.
        return "'" + QString(text).replace('\\', "\\\\").replace('\'', "\\'") + "'";
    }

    /// Runs body as a KWin script with windows (KWin 6's windowList, KWin 5's clientList) and
    /// say(line) at hand; the lines it said, once its last line is in the log (5 s at most).
    QStringList RunScript(const QString& body)
    {
        // The counter gives each script its own name, and so its own mark in the log, which still
        // holds the lines of earlier scripts.
        const QString name = QString("quillon-%1").arg(++m_scripts);
        const QString path = m_folder.filePath(name + ".js");
        {
            QFile script(path);
            if (!script.open(QIODevice::WriteOnly))
                return {};
            script.write(QString("const windows = workspace.windowList ? workspace.windowList() "
                                 ": workspace.clientList();\n"
                                 "function say(line) { print('%1 ' + line); }\n%2\nsay('end');\n")
                             .arg(name, body)
                             .toUtf8());
        }
        const SessionBus bus(Environment());
        const QDBusMessage loaded = bus.Call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                                             "loadScript", {path, name});
        if (loaded.type() != QDBusMessage::ReplyMessage)
            return {};
        // The id KWin returns from loadScript names the script's D-Bus object, which is then asked
        // to run.
        const int id = loaded.arguments().value(0).toInt();
        // KWin 6 names a script's object /Scripting/ScriptN, KWin 5 /N: the one that answered
        // first is asked first.
        const auto run = [&](bool kwin5) {
            const QString object =
                kwin5 ? QString("/%1").arg(id) : QString("/Scripting/Script%1").arg(id);
            return bus.Call("org.kde.KWin", object, "org.kde.kwin.Script", "run").type() ==
                   QDBusMessage::ReplyMessage;
        };
        // Once the other object path answers, m_kwin5 is flipped, so later scripts try that path
        // first.
        if (!run(m_kwin5)) {
            if (!run(!m_kwin5))
                return {};
            m_kwin5 = !m_kwin5;
        }
        QStringList said;
        // The trailing space keeps "quillon-1 " from matching the lines of "quillon-10".
        const QString mark = name + " ";
        // The whole log is read again on each poll, and said is cleared first so lines are not
        // counted twice. The wait ends only once this script's "end" line has been written.
        const bool ended = QTest::qWaitFor(
            [&] {
                said.clear();
                QFile log(m_log);
                if (!log.open(QIODevice::ReadOnly))
                    return false;
                for (const QByteArray& line : log.readAll().split('\n')) {
                    const QString text = QString::fromUtf8(line);
                    const qsizetype at = text.indexOf(mark);
                    if (at >= 0)
                        said.append(text.mid(at + mark.size()));
                }
                return said.contains("end");
            },
            5000);
        // The script is unloaded whether or not it finished in time, so a script that did not end
        // is not left loaded in KWin.
        bus.Call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript", {name});
        if (!ended)
            return {};
        // The "end" line only marks completion and is not among the results.
        said.removeAll("end");
        return said;
    }

    QTemporaryDir m_folder;
    QString m_log;
    KwinDesktop m_kwin;
    XTestSeat m_seat;
    // This counts the scripts run so far and is the source of their names.
    int m_scripts = 0;
    // This records which KWin object path answered last; it starts on KWin 6's.
    bool m_kwin5 = false;
};

} // namespace

std::unique_ptr<DragDesktop> MakeKdeDesktop()
{
    return std::make_unique<KwinDragDesktop>();
}

} // namespace quillon::test
