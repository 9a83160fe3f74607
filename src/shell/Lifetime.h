#pragma once

class QApplication;

namespace quillon {

/// Runs the event loop until the window is closed, then ends the process at once with exit
/// code 0. A lookup still running on its thread is not waited for; its result is lost.
[[noreturn]] void RunUntilClosed(QApplication& application);

} // namespace quillon
