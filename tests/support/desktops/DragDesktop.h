#pragma once

// Desktops that the desktop tests drive as their user does: a file manager of the desktop's own,
// windows found and placed through the desktop's own means, the screen as it is shown, a pointer
// and keyboard that reach the windows through the compositor or the X server, and the clipboard
// as the desktop's other programs use it. One interface; one file per desktop in this folder,
// compiled into quillon_test_desktops. The test should first move into a mount namespace with an
// empty /tmp/.X11-unix (EnterPrivateDisplaySockets), so that the X servers that a desktop starts
// use display sockets no other program sees.

#include <QByteArray>
#include <QByteArrayList>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <memory>

namespace quillon::test {

/// A desktop as a test meets it.
class DragDesktop {
public:
    DragDesktop() = default;
    DragDesktop(const DragDesktop&) = delete;
    DragDesktop& operator=(const DragDesktop&) = delete;
    virtual ~DragDesktop() = default;

    /// The desktop's name as a row names it ("Xfce (xfwm4)").
    virtual QString Name() const = 0;
    /// Its file manager's name ("Thunar").
    virtual QString ManagerName() const = 0;
    /// The programs it needs; a row whose desktop lacks one is left out.
    virtual QStringList Needs() const = 0;

    /// Starts the desktop with its runtime folder under a folder everyone may enter; true once
    /// it serves clients.
    virtual bool Start(const QString& under) = 0;
    /// Whether the desktop still runs.
    virtual bool Alive() = 0;
    /// The environment of its clients.
    virtual QList<QByteArray> Environment() const = 0;
    /// The line for running command as the desktop's user.
    virtual QStringList AsClient(const QStringList& command) const { return command; }
    /// Qt's platforms that reach the desktop: "wayland" for a native client, "xcb" for an X one.
    virtual QByteArrayList Platforms() const = 0;
    /// The desktop's own file manager, showing folder in a window of its own.
    virtual QStringList FileManager(const QString& folder) const = 0;

    /// The frame of the mapped top-level window whose title contains title, in the screen's
    /// coordinates; an empty rectangle while there is none.
    virtual QRect Window(const QString& title) = 0;
    /// Moves the window whose title contains title to frame's position and size, as far as the
    /// desktop lets a user do it; false where it could not be asked.
    virtual bool Place(const QString& title, const QRect& frame) = 0;
    /// Whether Place sets a window's size too; weston's user can only move a window.
    virtual bool Resizes() const { return true; }
    /// Whether the desktop tiles its windows, keeping a floating one (the program's window, of a
    /// fixed size) above the tiled ones (the file manager's) whatever is pressed.
    virtual bool Tiles() const { return false; }
    /// The screen as it is shown; a null image when it could not be read.
    virtual QImage Screen() = 0;
    virtual bool Pointer(const QPoint& at) = 0;
    /// Presses (down) or releases the pointer's first button.
    virtual bool Button(bool down) = 0;
    /// Presses and releases a combination of keys, named as X names their symbols
    /// ("ctrl+a").
    virtual bool Keys(const QByteArray& combination) = 0;

    /// The clipboard as the desktop's other programs use it: the line of a program that copies
    /// the text that follows it (its last argument) and keeps it on the clipboard until it ends
    /// (wl-copy on Wayland, xclip on X11)...
    virtual QStringList Copy() const;
    /// ...and of one that prints the clipboard's text as it stands.
    virtual QStringList Paste() const;
    /// The path by which the program reads that clipboard at a drop, from Qt's platform
    /// (platform), as a row's log names it.
    virtual QString ClipboardPath(const QByteArray& platform) const;
};

/// Each desktop, in the file of its name.
std::unique_ptr<DragDesktop> MakeOpenboxDesktop();  // Openbox.cpp
std::unique_ptr<DragDesktop> MakeXfceDesktop();     // Xfce.cpp
std::unique_ptr<DragDesktop> MakeMateDesktop();     // Mate.cpp
std::unique_ptr<DragDesktop> MakeCinnamonDesktop(); // Cinnamon.cpp
std::unique_ptr<DragDesktop> MakeLxqtDesktop();     // Lxqt.cpp
std::unique_ptr<DragDesktop> MakeWestonDesktop();   // Weston.cpp
std::unique_ptr<DragDesktop> MakeSwayDesktop();     // Sway.cpp
std::unique_ptr<DragDesktop> MakeLabwcDesktop();    // Labwc.cpp
std::unique_ptr<DragDesktop> MakeKdeDesktop();      // Kde.cpp
std::unique_ptr<DragDesktop> MakeGnomeDesktop();    // Gnome.cpp

/// Whether every program that desktop needs is installed.
bool HaveDesktop(const DragDesktop& desktop);

/// A file manager's folder in its own process environment: GTK's and Qt's programs without the
/// accessibility bus, which no test session has.
QList<QByteArray> WithoutAccessibility(QList<QByteArray> environment);

/// The monotonic clock, in nanoseconds: the same clock in every process of the machine.
qint64 MonotonicNs();

/// Places the window whose title contains title at frame, and waits until the desktop shows it
/// there (its top-left corner and its size within 60 pixels, for a frame's title bar and
/// border; a desktop may show the old frame for a while after it took the request), asking
/// again twice, every 3 s, as a loaded desktop may take a request before the window is ready for
/// it. The window's frame then (at once where the desktop refused); compare it with frame.
QRect PlaceWindow(DragDesktop& desktop, const QString& title, const QRect& frame);

/// A rectangle as X geometry: WxH+X+Y.
QString Show(const QRect& r);

/// The screen once area of it has settled: shots 350 ms apart until two in a row differ there in
/// no more pixels than a blinking text cursor makes, for 8 s at most. Null when it kept changing
/// (a file manager still laying out or filling the folder it has just been given, or drawing a
/// selection) or when no shot could be taken.
QImage SettledScreen(DragDesktop& desktop, const QRect& area);

/// Where the file manager shows an item: in the part of its window that changes most when every
/// item in it is selected (Ctrl+A) after a click on an empty part of it, the point of that part
/// nearest its middle. Parts less than 32 pixels high, such as a line of text, are items only
/// where no taller part changed: a file manager that shows a name without an icon (PCManFM-Qt
/// with no icon theme) or highlights only the name (Nemo) selects just that line.
/// Both shots wait for the window to settle, so that only the selection tells them apart. Null
/// when nothing changed or the window did not settle.
QPoint FindItem(DragDesktop& desktop, const QRect& frame);

/// The drag as a user makes it: onto the item, a short rest, press, a few small moves past the
/// drag threshold, a dozen moves to the window, a few small moves over it, release. released,
/// when given, is set to the monotonic clock's time (in nanoseconds) just before the release is
/// asked for.
bool Drag(DragDesktop& desktop, const QPoint& from, const QPoint& to, qint64* released = nullptr);

} // namespace quillon::test
