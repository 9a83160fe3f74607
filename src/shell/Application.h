#pragma once

#include <QIcon>

class QApplication;

namespace quillon {

/// Sets the names, version and icon under which the desktop shows the program.
void ConfigureApplication(QApplication& application);

/// The program's icon: the 32 x 32 image, plus the scalable drawing where Qt can render SVG.
QIcon ApplicationIcon();

} // namespace quillon
