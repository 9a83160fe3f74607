// The user actions and the events that lead to them. Each action reads the window's state,
// calls plain functions of the analysis and lookup code, and writes the controls.

#include "shell/MainWindow.h"

#include "analysis/Entropy.h"
#include "analysis/HexPreview.h"
#include "drop/DropPayload.h"
#include "lookup/LookupConstants.h"
#include "lookup/ReportSummary.h"
#include "shell/ControlHelpers.h"
#include "shell/LookupResult.h"
#include "shell/SystemClipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextEdit>

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace quillon {

namespace {

constexpr char UriListFormat[] = "text/uri-list";

// Failures are silent, and no exception may unwind through Qt's event delivery.
template <typename Action> void RunSilently(Action&& action) noexcept
{
    try {
        action();
    } catch (const std::exception&) {
    }
}

bool OffersCopy(const QDropEvent& event)
{
    return (event.possibleActions() & Qt::CopyAction) != 0;
}

// The local files that a drag's data lists; nullopt when it lists anything else or nothing.
// A drag is welcome when it lists local files only and copying is offered.
std::optional<std::vector<std::string>> LocalFilesOf(const QMimeData* data)
{
    if (data == nullptr || !data->hasFormat(QLatin1String(UriListFormat)))
        return std::nullopt;
    return DecodeUriList(data->data(QLatin1String(UriListFormat)));
}

bool ClipboardHolds(const std::string& digest)
{
    // Read afresh for every field: the user may copy between two drops.
    const QString clipboardText = ReadClipboardText();
    return ClipboardMatches(clipboardText, QString::fromStdString(digest));
}

void ConfirmCopied()
{
    // No parent window: the box is a top-level window of its own, which the desktop places.
    QMessageBox box(QMessageBox::Information, QStringLiteral("Message"),
                    QStringLiteral("Copied to clipboard"), QMessageBox::Ok);
    box.setObjectName(QStringLiteral("CopiedBox"));
    box.exec();
}

} // namespace

void MainWindow::ConnectActions()
{
    connect(m_hexToggleButton, &QPushButton::clicked, this,
            [this] { RunSilently([this] { ToggleHexPane(); }); });
    connect(m_copyMd5Button, &QPushButton::clicked, this,
            [this] { RunSilently([this] { CopyDigest(m_digests.Md5Hex); }); });
    connect(m_copySha1Button, &QPushButton::clicked, this,
            [this] { RunSilently([this] { CopyDigest(m_digests.Sha1Hex); }); });
    connect(m_copySha256Button, &QPushButton::clicked, this,
            [this] { RunSilently([this] { CopyDigest(m_digests.Sha256Hex); }); });
    connect(m_getStatusButton, &QPushButton::clicked, this,
            [this] { RunSilently([this] { StartLookup(); }); });
    m_reportField->installEventFilter(this);
    // Enter on the summary is the keyboard's click on it.
    connect(m_reportField, &QLineEdit::returnPressed, this,
            [this] { RunSilently([this] { OpenWebReport(); }); });
}

void MainWindow::AnalyseDroppedFile(const std::string& path)
{
    if (!IsAcceptedFile(path))
        return;
    AfterDropStep(1);
    SetFieldText(m_entropyField, EntropyText(EstimateEntropy(path)));
    AfterDropStep(2);
    SetFieldText(m_sizeField, SizeText(QueryFileSize(path)));
    AfterDropStep(3);
    m_digests = ComputeDigestSet(path);
    AfterDropStep(4);
    SetFieldText(m_fileField, QFile::decodeName(QByteArray::fromStdString(path)));
    AfterDropStep(5);
    SetFieldText(m_sha1Field, QString::fromStdString(m_digests.Sha1Hex));
    AfterDropStep(6);
    SetFieldText(m_sha256Field, QString::fromStdString(m_digests.Sha256Hex));
    AfterDropStep(7);
    ShowClipboardMatch(m_sha1Field, ClipboardHolds(m_digests.Sha1Hex));
    AfterDropStep(8);
    SetFieldText(m_md5Field, QString::fromStdString(m_digests.Md5Hex));
    AfterDropStep(9);
    ShowClipboardMatch(m_md5Field, ClipboardHolds(m_digests.Md5Hex));
    AfterDropStep(10);
    SetFieldText(m_reportField, QString());
    AfterDropStep(11);
    m_getStatusButton->setEnabled(false);
    AfterDropStep(12);
    // Plain text always: the file's first bytes are data, never markup to interpret.
    m_hexPane->setPlainText(HexPreviewText(path));
    AfterDropStep(13);
    // A lookup asks about the SHA-256 digest, and "Get status" waits for a loaded file: it is
    // offered only when it can do something.
    m_getStatusButton->setEnabled(!m_digests.Md5Hex.empty() && !m_digests.Sha256Hex.empty());
    AfterDropStep(14);
}

void MainWindow::CopyDigest(const std::string& digest)
{
    // Every Copy button waits for a loaded file, whichever digest it copies. A digest whose
    // pass failed is no text to copy: confirming it would report a failure as a success and
    // would wipe out what the user had on the clipboard.
    if (m_digests.Md5Hex.empty() || digest.empty())
        return;
    QGuiApplication::clipboard()->setText(QString::fromStdString(digest));
    ConfirmCopied();
}

void MainWindow::StartLookup()
{
    // Without its SHA-256 digest the request would ask about nothing.
    if (m_digests.Md5Hex.empty() || m_digests.Sha256Hex.empty())
        return;
    m_getStatusButton->setEnabled(false);
    if (!m_services.LookupReport)
        return;
    // The worker gets copies taken here and never reads the window's state; its result goes
    // to the UI thread through the event queue, and the guarded pointer tells there whether
    // this window still exists.
    QPointer<MainWindow> window(this);
    QObject* const receiver = ResultReceiver();
    LookupResultEvent::Type(); // registered here, not first on a worker
    try {
        std::thread([receiver, window, digest = m_digests.Sha256Hex,
                     lookup = m_services.LookupReport]() mutable {
            std::optional<QString> summary;
            RunSilently([&] { summary = lookup(digest); });
            // The guarded pointer goes back with every outcome, summary or not, so that it is
            // released on the UI thread only: its count is shared with Qt's own guards of the
            // window there, which change it where ThreadSanitizer cannot see.
            RunSilently([&] {
                PostLookupResult(receiver, std::move(window), std::move(digest),
                                 std::move(summary));
            });
        }).detach();
    } catch (const std::system_error&) {
        // No thread, no lookup: the button stays disabled until the next accepted drop.
    }
}

void MainWindow::ShowSummary(const std::string& sha256Hex, const QString& summary)
{
    // A drop since the request replaced the file: this report would describe another one.
    if (sha256Hex != m_digests.Sha256Hex)
        return;
    m_getStatusButton->setEnabled(true);
    SetFieldText(m_reportField, summary);
}

void MainWindow::ToggleHexPane()
{
    // Resizing a top-level widget keeps its top-left corner where it is.
    m_hexPaneOpen = !m_hexPaneOpen;
    setFixedSize(ClientWidth, m_hexPaneOpen ? ExpandedHeight : CollapsedHeight);
    m_hexToggleButton->setText(m_hexPaneOpen ? QStringLiteral("Hex preview <<")
                                             : QStringLiteral("Hex preview >>"));
    m_hexToggleButton->setAccessibleName(m_hexPaneOpen ? QStringLiteral("Hide hex preview")
                                                       : QStringLiteral("Show hex preview"));
}

void MainWindow::OpenWebReport()
{
    if (m_digests.Md5Hex.empty())
        return;
    // An empty field, or anything this short, is no summary to follow.
    if (m_reportField->text().size() <= 10)
        return;
    if (!m_services.OpenWebAddress)
        return;
    const QString address =
        WebReportUrl(QString::fromLatin1(ReportHost), QString::fromStdString(m_digests.Md5Hex));
    m_services.OpenWebAddress(QUrl(address));
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Decoded once per drag: its data stays the same until it is dropped or leaves.
    m_draggedFiles.reset();
    RunSilently([&] { m_draggedFiles = LocalFilesOf(event->mimeData()); });
    if (m_draggedFiles && OffersCopy(*event)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event)
{
    // The data does not change during one drag; only the offered actions may.
    if (m_draggedFiles && OffersCopy(*event)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void MainWindow::dropEvent(QDropEvent* event)
{
    // Qt delivers a drop only to the widget that took the drag's enter, with the same data.
    std::optional<std::vector<std::string>> files = std::exchange(m_draggedFiles, std::nullopt);
    std::optional<std::string> path;
    if (files)
        path = OnlyPath(std::move(*files));
    if (!files || !OffersCopy(*event)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    if (!path)
        return; // several items: taken as a copy, and examined as the nothing they name together
    // The source hears of the copy at once; the file is examined once the drop has returned.
    QMetaObject::invokeMethod(
        this,
        [this, dropped = std::move(*path)] { RunSilently([&] { AnalyseDroppedFile(dropped); }); },
        Qt::QueuedConnection);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_reportField && event->type() == QEvent::MouseButtonRelease) {
        const auto* release = static_cast<QMouseEvent*>(event);
        if (release->button() == Qt::LeftButton &&
            m_reportField->rect().contains(release->position().toPoint()))
            RunSilently([this] { OpenWebReport(); });
    }
    // The field goes on to handle the release itself (it ends a selection).
    return QWidget::eventFilter(watched, event);
}

} // namespace quillon
