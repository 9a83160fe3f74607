#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>
#include <string>

namespace quillon {

class MainWindow;

/// A finished lookup on its way from the worker to the UI thread: the window that asked, the
/// digest it asked about, and the summary, if the lookup found one.
class LookupResultEvent final : public QEvent {
public:
    LookupResultEvent(QPointer<MainWindow> window, std::string sha256Hex,
                      std::optional<QString> summary);
    ~LookupResultEvent() override;
    LookupResultEvent(const LookupResultEvent&) = delete;
    LookupResultEvent& operator=(const LookupResultEvent&) = delete;

    /// The event type, registered with Qt once.
    static QEvent::Type Type();

    QPointer<MainWindow> Window;
    std::string Sha256Hex;
    std::optional<QString> Summary;
};

/// Posts a result from any thread; a summary is delivered on the UI thread to the window, if that
/// still exists. ResultReceiver() must have been called on the UI thread before. After
/// StopResultDelivery() the result is dropped instead.
void PostLookupResult(QObject* receiver, QPointer<MainWindow> window, std::string sha256Hex,
                      std::optional<QString> summary);

/// Ends the delivery of results for good: once it returns, no worker posts to the application
/// any more, so the application may be destroyed. Waits only for a post under way, never for
/// a lookup.
void StopResultDelivery();

/// The object that takes results on the UI thread. It lives as long as the process, so a late
/// result always has somewhere to go. Call it first on the UI thread.
QObject* ResultReceiver();

} // namespace quillon
