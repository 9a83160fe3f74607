// sway on its x11 backend, nested on Xvfb, with Xwayland, as nobody when the test is root:
// the pointer and keyboard are the Xvfb's. Windows are found in sway's tree; the file manager
// (Thunar) stays tiled, as sway lays it out, and the program's window, which sway floats for its
// fixed size, is moved through sway's IPC. (A floating Thunar grows back to the whole output
// now and then, and a press raises it over the program.)

#include "ChildProcess.h"
#include "DragDesktop.h"
#include "WaylandDesktops.h"
#include "XTestSeat.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace quillon::test {
namespace {

class SwayDragDesktop : public DragDesktop {
public:
    QString Name() const override { return "sway"; }
    QString ManagerName() const override { return "Thunar"; }
    QStringList Needs() const override
    {
        return {"sway",   "Xvfb",   "Xwayland", "setpriv", "xdotool",
                "import", "thunar", "wl-copy",  "wl-paste"};
    }

    ~SwayDragDesktop() override
    {
        m_sway.Terminate();
        m_xvfb.Terminate();
        if (!m_config.isEmpty())
            QFile::remove(m_config);
    }

    bool Start(const QString& under) override
    {
        m_runtime = NobodysRuntime(under, "sway");
        if (!m_runtime)
            return false;
        const QByteArray runtime = QFile::encodeName(m_runtime->path());
        QByteArray host;
        if (!StartXvfb(m_xvfb, host, "1280x800x24"))
            return false;
        m_seat.SetDisplay(host);
        m_config = m_runtime->path() + ".conf";
        {
            QFile file(m_config);
            if (!file.open(QIODevice::WriteOnly))
                return false;
            file.write("xwayland enable\noutput * resolution 1280x800 position 0 0\nexec " +
                       TellXDisplay(m_runtime->path()) + "\n");
        }
        if (!QFile::setPermissions(m_config, QFile::Permissions(0x6644)))
            return false;
        if (!m_sway.Start(AsClient({"sway", "-c", m_config}),
                          {"DISPLAY=" + host, "XDG_RUNTIME_DIR=" + runtime, "HOME=" + runtime,
                           "WLR_BACKENDS=x11", "WLR_RENDERER=pixman"}))
            return false;
        CompositorClients clients = AwaitCompositor(m_runtime->path(), [this] { return Alive(); });
        const QStringList ipc = QDir(m_runtime->path()).entryList({"sway-ipc.*"}, QDir::System);
        if (clients.xDisplay.isEmpty() || ipc.size() != 1)
            return false;
        m_environment = std::move(clients.environment);
        m_environment.append("SWAYSOCK=" + runtime + "/" + QFile::encodeName(ipc.front()));
        return true;
    }
    bool Alive() override { return !m_sway.Exited() && !m_xvfb.Exited(); }
    QList<QByteArray> Environment() const override { return m_environment; }
    QStringList AsClient(const QStringList& command) const override { return AsNobody(command); }
    QByteArrayList Platforms() const override { return {"wayland", "xcb"}; }
    QStringList FileManager(const QString& folder) const override { return {"thunar", folder}; }

    QRect Window(const QString& title) override
    {
        QByteArray tree;
        if (RunToEnd(AsClient({"swaymsg", "-r", "-t", "get_tree"}), &tree, 10000, m_environment) !=
            0)
            return {};
        return Find(QJsonDocument::fromJson(tree).object(), title);
    }
    bool Tiles() const override { return true; }
    bool Place(const QString& title, const QRect& frame) override
    {
        // A window of a fixed size floats, and is moved; the others stay as sway tiles them,
        // and sway refuses to move them.
        const QString command =
            "[title=\"" + QRegularExpression::escape(title) +
            QString("\"] move absolute position %1 %2").arg(frame.x()).arg(frame.y());
        return RunToEnd(AsClient({"swaymsg", command}), nullptr, 10000, m_environment) == 0;
    }
    QImage Screen() override { return m_seat.Screen(); }
    bool Pointer(const QPoint& at) override { return m_seat.Pointer(at); }
    bool Button(bool down) override { return m_seat.Button(down); }
    bool Keys(const QByteArray& combination) override { return m_seat.Keys(combination); }

private:
    static QRect Find(const QJsonObject& node, const QString& title)
    {
        if (node.value("name").toString().contains(title) &&
            (node.value("type") == "con" || node.value("type") == "floating_con") &&
            node.value("visible").toBool()) {
            const QJsonObject rect = node.value("rect").toObject();
            return QRect(rect.value("x").toInt(), rect.value("y").toInt(),
                         rect.value("width").toInt(), rect.value("height").toInt());
        }
        for (const char* children : {"nodes", "floating_nodes"})
            for (const QJsonValue& child : node.value(children).toArray())
                if (const QRect found = Find(child.toObject(), title); !found.isEmpty())
                    return found;
        return {};
    }

    std::unique_ptr<QTemporaryDir> m_runtime;
    QString m_config;
    ChildProcess m_xvfb;
    ChildProcess m_sway;
    QList<QByteArray> m_environment;
    XTestSeat m_seat;
};

} // namespace

std::unique_ptr<DragDesktop> MakeSwayDesktop()
{
    return std::make_unique<SwayDragDesktop>();
}

} // namespace quillon::test
