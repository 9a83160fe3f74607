#pragma once

#include "lookup/LookupRun.h"
#include "shell/MainWindow.h"

#include <functional>

namespace quillon {

/// The program from start to close: the application (given only the program's name, so that
/// no argument has any effect, not even Qt's own options such as -platform), the window with
/// its lookups aimed at endpoints (made by RunLookup unless a tool gives lookup), shown
/// centred, and the event loop. started, when given, is
/// called with the shown window just before the loop runs, for a program that drives it.
///
/// When the window is asked to close with nothing to hand over, the process ends at that
/// request with code 0, before Qt takes the window down, leaving the connection to the desktop
/// to the system; when the loop ends otherwise with nothing to hand over, it ends there with the
/// loop's exit code.
/// When the program owns the clipboard on X11, the window goes first, and with it every
/// connection from a lookup still running; then the application, which hands the program's
/// clipboard text to the desktop's clipboard manager where there is one, and the loop's exit
/// code is returned. When the window's close and taking all this down take over 8 s from the
/// close request (another process that does not answer), the process ends with that code there
/// and then. A lookup may still be running on
/// its thread then: the caller ends the process at once with std::_Exit and this code.
int RunProgram(const LookupEndpoints& endpoints, const MainWindow::ReportLookup& lookup = {},
               const std::function<void(MainWindow& window)>& started = {});

} // namespace quillon
