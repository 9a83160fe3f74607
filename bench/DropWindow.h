#pragma once

// The program's own window as the drop benchmarks use it: shown and drawn, with no browser and
// no network, so that a drop is all they measure.

#include "TwoCoreFloor.h"

#include "shell/MainWindow.h"

#include <QApplication>
#include <QWindow>

#include <memory>
#include <optional>

namespace quillon::bench {

/// Lets the window paint what the last drop changed, so that no run pays for the one before.
inline void SettleWindow()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

/// The window, centred, once the display has drawn it (or after 10 s); its lookups never run.
inline std::unique_ptr<MainWindow> ShownDropWindow()
{
    auto window = std::make_unique<MainWindow>(
        LookupEndpoints{},
        [](const std::string&, const LookupEndpoints&) -> std::optional<QString> {
            return std::nullopt;
        });
    window->ShowCentred();
    const Clock::time_point shown = Clock::now();
    while (!(window->windowHandle() && window->windowHandle()->isExposed()) &&
           MillisecondsSince(shown) < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return window;
}

} // namespace quillon::bench
