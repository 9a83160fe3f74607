#pragma once

// The pointer and keyboard of an X server, moved and pressed through its XTest extension
// (xdotool), and its screen: the X desktop's own, or the X server on which a nested compositor
// draws its output (a window at its top-left corner) and from which it takes its input.

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QStringList>

namespace quillon::test {

class XTestSeat {
public:
    void SetDisplay(const QByteArray& display) { m_display = display; }

    bool Pointer(const QPoint& at) const;
    /// Presses (down) or releases a pointer button, the first unless named.
    bool Button(bool down, int button = 1) const;
    bool Keys(const QByteArray& combination) const;
    bool KeyDown(const QByteArray& key, bool down) const;
    /// Drags with the first button from one point to another in ten steps, key held throughout:
    /// how a window manager's users move a window by any point of it.
    bool DragWithKey(const QByteArray& key, const QPoint& from, const QPoint& to) const;
    QImage Screen() const;

private:
    bool Run(const QStringList& arguments) const;

    QByteArray m_display;
};

} // namespace quillon::test
