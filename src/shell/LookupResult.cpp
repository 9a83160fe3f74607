#include "shell/LookupResult.h"

#include "shell/MainWindow.h"
#include "shell/ThreadHandOver.h"

#include <QCoreApplication>

namespace quillon {

namespace {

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
    MarkHandedOver(event);
    const UncheckedByThreadSanitizer queueIsQts;
    QCoreApplication::postEvent(receiver, event);
}

QObject* ResultReceiver()
{
    // Never deleted: a worker may post to it at any time until the process ends.
    static QObject* const receiver = new Receiver;
    return receiver;
}

} // namespace quillon
