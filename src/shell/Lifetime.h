#pragma once

#include <memory>

class QApplication;

namespace quillon {

/// Runs the event loop until the window is closed, then destroys the application, which hands
/// the program's clipboard text to the desktop's clipboard manager where there is one, and
/// ends the process at once with exit code 0. A lookup still running on its thread is not
/// waited for; its result is lost.
[[noreturn]] void RunUntilClosed(std::unique_ptr<QApplication> application);

} // namespace quillon
