#include "shell/LookupResult.h"

#include "shell/MainWindow.h"
#include "shell/ThreadHandOver.h"

#include <QCoreApplication>
#include <mutex>

namespace quillon {

namespace {

// Whether results still go to the application, and the lock that keeps it from going while a
// worker posts one. Never destroyed: a worker may come here until the process ends.
struct Delivery {
    std::mutex lock;
    bool open = true;
};

Delivery& ResultDelivery()
{
    static Delivery* const delivery = new Delivery;
    return *delivery;
}

class Receiver final : public QObject {
protected:
    void customEvent(QEvent* event) override
    {
        // Only results are posted here; the mark comes before anything of the event is read.
        MarkTakenOver(event);
        if (event->type() != LookupResultEvent::Type())
            return;
        auto* result = static_cast<LookupResultEvent*>(event);
        if (result->Window && result->Summary)
            result->Window->ShowSummary(result->Sha256Hex, *result->Summary);
    }
};

} // namespace

LookupResultEvent::LookupResultEvent(QPointer<MainWindow> window, std::string sha256Hex,
                                     std::optional<QString> summary)
    : QEvent(Type()), Window(std::move(window)), Sha256Hex(std::move(sha256Hex)),
      Summary(std::move(summary))
{}

LookupResultEvent::~LookupResultEvent()
{
    // Qt may also discard an undelivered event; either way this thread now owns it.
    MarkTakenOver(this);
}

QEvent::Type LookupResultEvent::Type()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void PostLookupResult(QObject* receiver, QPointer<MainWindow> window, std::string sha256Hex,
                      std::optional<QString> summary)
{
    auto* event =
        new LookupResultEvent(std::move(window), std::move(sha256Hex), std::move(summary));
    Delivery& delivery = ResultDelivery();
    const std::lock_guard<std::mutex> held(delivery.lock);
    if (!delivery.open) {
        // The application is going or gone, and the process ends at once. The event is not
        // deleted here: that would release the window's guard off the UI thread.
        return;
    }
    MarkHandedOver(event);
    const UncheckedByThreadSanitizer queueIsQts;
    QCoreApplication::postEvent(receiver, event);
}

void StopResultDelivery()
{
    Delivery& delivery = ResultDelivery();
    const std::lock_guard<std::mutex> held(delivery.lock);
    delivery.open = false;
}

QObject* ResultReceiver()
{
    ResultDelivery(); // made here, on the UI thread, not first on a worker
    // Never deleted: a worker may post to it at any time until the process ends.
    static QObject* const receiver = new Receiver;
    return receiver;
}

} // namespace quillon
