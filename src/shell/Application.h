#pragma once

#include <QIcon>

class QApplication;
class QWidget;

namespace quillon {

/// Sets the names and version under which the desktop shows the program, once its application
/// object exists.
void ConfigureApplication(QApplication& application);

/// The program's icon: the 32 x 32 image, plus the scalable drawing where Qt can render SVG.
QIcon ApplicationIcon();

/// Gives the program its icon as soon as window has drawn its first frame. Reading the drawing
/// loads Qt's SVG engine, which takes longer than building the window, and the icon is seen
/// only where the window is, so the window does not wait for it.
void SetIconOnceDrawn(QWidget& window);

} // namespace quillon
