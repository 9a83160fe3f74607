#pragma once

// An X session as a desktop of the X11 era runs it: an X server (Xvfb) with a session bus, the
// desktop's window manager, and its file manager; windows found and placed through the window
// manager with xdotool, the pointer and keyboard the X server's (XTest). Openbox.cpp, Xfce.cpp,
// Mate.cpp, Cinnamon.cpp and Lxqt.cpp each name their window manager and file manager.

#include "ChildProcess.h"
#include "DragDesktop.h"
#include "XTestSeat.h"

#include <QTemporaryDir>
#include <memory>

namespace quillon::test {

class X11Desktop : public DragDesktop {
public:
    struct Parts {
        QString name;              // "Xfce (xfwm4)"
        QString managerName;       // "Thunar"
        QStringList windowManager; // the window manager's line
        QStringList fileManager;   // the file manager's line; the folder follows
    };

    explicit X11Desktop(Parts parts) : m_parts(std::move(parts)) {}
    ~X11Desktop() override;

    QString Name() const override { return m_parts.name; }
    QString ManagerName() const override { return m_parts.managerName; }
    QStringList Needs() const override;
    bool Start(const QString& under) override;
    bool Alive() override { return !m_windowManager.Exited() && !m_xvfb.Exited(); }
    QList<QByteArray> Environment() const override { return m_environment; }
    QByteArrayList Platforms() const override { return {"xcb"}; }
    /// Qt's file manager on X11, whatever platform the test itself names in its environment.
    QStringList FileManager(const QString& folder) const override
    {
        return QStringList{"env", "QT_QPA_PLATFORM=xcb"} + m_parts.fileManager +
               QStringList{folder};
    }
    QRect Window(const QString& title) override;
    bool Place(const QString& title, const QRect& frame) override;
    QImage Screen() override { return m_seat.Screen(); }
    bool Pointer(const QPoint& at) override { return m_seat.Pointer(at); }
    bool Button(bool down) override { return m_seat.Button(down); }
    bool Keys(const QByteArray& combination) override { return m_seat.Keys(combination); }

private:
    Parts m_parts;
    std::unique_ptr<QTemporaryDir> m_home;
    ChildProcess m_xvfb;
    ChildProcess m_bus;
    ChildProcess m_windowManager;
    QList<QByteArray> m_environment;
    XTestSeat m_seat;
};

} // namespace quillon::test
