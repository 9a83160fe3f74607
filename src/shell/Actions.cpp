// The user actions and the events that lead to them. Each action reads the window's state,
// calls plain functions of the analysis and lookup code, and writes the controls.

#include "shell/MainWindow.h"

#include "analysis/Entropy.h"
#include "analysis/HexPreview.h"
#include "clipboard/DragRead.h"
#include "drop/DropPayload.h"
#include "lookup/ReportSummary.h"
#include "shell/ControlHelpers.h"
#include "shell/SystemClipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextEdit>
#include <QThread>
#include <QUrl>

#include <chrono>
#include <exception>
#include <future>
#include <utility>
#include <vector>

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

/// How long a drop may wait for the drag's source to send its file list; a drop's clipboard
/// reads wait as long.
constexpr std::chrono::milliseconds DragListBound(1000);

/// The longest file list read; one local path, however long, is far shorter.
constexpr qsizetype DragListLimit = 1 << 20;

bool OffersCopy(const QDropEvent& event)
{
    return (event.possibleActions() & Qt::CopyAction) != 0;
}

// A passing drag is judged by what it offers, never by its data: reading the data means waiting
// for the drag's source, which may be slow, or never answer.
bool Welcome(const QDropEvent& event)
{
    const QMimeData* data = event.mimeData();
    return data != nullptr && data->hasFormat(QLatin1String(UriListFormat)) && OffersCopy(event);
}

// The file list of a drop, from the drag's source; nullopt when it did not come within the
// bound. Qt reads another program's drag on X11 waiting 5 s per request: the program's own read
// gives the source one second in all. Elsewhere (Wayland) Qt's read is the only way, and it waits
// one second for each piece of the list with no limit to the whole; a list that comes later than
// the bound is refused all the same, as on X11. A drag of this process (not Qt's data of another
// program's drag) is read directly.
std::optional<QByteArray> DroppedUriList(const QMimeData& data)
{
    const QString format = QLatin1String(UriListFormat);
    if (!data.inherits("QInternalMimeData"))
        return data.data(format);
    const auto deadline = std::chrono::steady_clock::now() + DragListBound;
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return ReadX11DragUriList(qgetenv("DISPLAY"), DragListLimit, deadline);
    QByteArray list = data.data(format);
    if (std::chrono::steady_clock::now() > deadline || list.size() > DragListLimit)
        return std::nullopt;
    return list;
}

// The local files that a drop lists; nullopt when it lists anything else or nothing, or its
// source did not send the list in time.
std::optional<std::vector<std::string>> DroppedFiles(const QMimeData& data)
{
    const std::optional<QByteArray> uriList = DroppedUriList(data);
    if (!uriList)
        return std::nullopt;
    return DecodeUriList(*uriList);
}

bool ClipboardHolds(DropClipboard& clipboard, const std::string& digest)
{
    // Each field has a read of its own: the user may copy between two drops.
    const QString clipboardText = clipboard.Text();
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

const std::array<MainWindow::DropStep, 13> MainWindow::DropSteps{{
    {"entropy", &MainWindow::ShowEntropy},
    {"size", &MainWindow::ShowSize},
    {"digests", &MainWindow::ComputeDigests},
    {"file field", &MainWindow::ShowFileName},
    {"sha1", &MainWindow::ShowSha1},
    {"sha256", &MainWindow::ShowSha256},
    {"sha1 match", &MainWindow::ShowSha1Match},
    {"md5", &MainWindow::ShowMd5},
    {"md5 match", &MainWindow::ShowMd5Match},
    {"report field emptied", &MainWindow::ClearReport},
    {"button disabled", &MainWindow::DisableGetStatus},
    {"hex pane", &MainWindow::ShowHexPreview},
    {"button enabled", &MainWindow::OfferGetStatus},
}};

void MainWindow::AnalyseDroppedFile(const std::string& path)
{
    if (!IsAcceptedFile(path))
        return;
    // The clipboard reads of this drop start now and wait for the clipboard's owner while the
    // file is read; the comparisons take their answers. They share one bound.
    m_dropClipboard = std::make_shared<DropClipboard>();
    for (const DropStep& step : DropSteps) {
        if (m_dropStepObserver)
            m_dropStepObserver(step.Name);
        (this->*step.Run)(path);
    }
    m_dropClipboard.reset();
}

void MainWindow::ShowEntropy(const std::string& path)
{
    SetFieldText(m_entropyField, EntropyText(EstimateEntropy(path)));
}

void MainWindow::ShowSize(const std::string& path)
{
    SetFieldText(m_sizeField, SizeText(QueryFileSize(path)));
}

void MainWindow::ComputeDigests(const std::string& path)
{
    m_digests = ComputeDigestSet(path);
}

void MainWindow::ShowFileName(const std::string& path)
{
    SetFieldText(m_fileField, QFile::decodeName(QByteArray::fromStdString(path)));
}

void MainWindow::ShowSha1(const std::string& /*path*/)
{
    SetFieldText(m_sha1Field, QString::fromStdString(m_digests.Sha1Hex));
}

void MainWindow::ShowSha256(const std::string& /*path*/)
{
    SetFieldText(m_sha256Field, QString::fromStdString(m_digests.Sha256Hex));
}

void MainWindow::ShowSha1Match(const std::string& /*path*/)
{
    ShowClipboardMatch(m_sha1Field, ClipboardHolds(*m_dropClipboard, m_digests.Sha1Hex));
}

void MainWindow::ShowMd5(const std::string& /*path*/)
{
    SetFieldText(m_md5Field, QString::fromStdString(m_digests.Md5Hex));
}

void MainWindow::ShowMd5Match(const std::string& /*path*/)
{
    ShowClipboardMatch(m_md5Field, ClipboardHolds(*m_dropClipboard, m_digests.Md5Hex));
}

void MainWindow::ClearReport(const std::string& /*path*/)
{
    SetFieldText(m_reportField, QString());
}

void MainWindow::DisableGetStatus(const std::string& /*path*/)
{
    m_getStatusButton->setEnabled(false);
}

void MainWindow::ShowHexPreview(const std::string& path)
{
    // Plain text always: the file's first bytes are data, never markup to interpret. The pane
    // is hidden while the window is collapsed and gets the dump when it opens: laying the text
    // out is most of this step's time, which a drop need not spend on a pane no one sees.
    QString preview = HexPreviewText(path);
    if (m_hexPaneOpen)
        m_hexPane->setPlainText(preview);
    else
        m_pendingHexPreview = std::move(preview);
}

void MainWindow::OfferGetStatus(const std::string& /*path*/)
{
    // A lookup asks about the SHA-256 digest, and "Get status" waits for a loaded file: it is
    // offered only when it can do something.
    m_getStatusButton->setEnabled(!m_digests.Md5Hex.empty() && !m_digests.Sha256Hex.empty());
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
    // One thread per press: a lookup may wait long for the network, and a press must never
    // queue behind earlier ones. The thread gets copies and never reads the window's state;
    // its summary comes back in a future, ready before the thread reports that it finished.
    std::promise<std::optional<QString>> promise;
    std::shared_future<std::optional<QString>> summary = promise.get_future().share();
    QThread* const thread =
        QThread::create([promise = std::move(promise), lookup = m_lookup,
                         digest = m_digests.Sha256Hex, endpoints = m_endpoints]() mutable {
            std::optional<QString> found;
            RunSilently([&] { found = lookup(digest, endpoints); });
            promise.set_value(std::move(found));
        });
    // Delivered on the UI thread once the lookup is over; with the window as context, Qt
    // drops the connection when the window goes. The thread deletes itself once it has ended,
    // whether or not the window is still there. It has no parent: at close the process ends
    // without waiting for it, and a running QThread must never be destroyed.
    connect(thread, &QThread::finished, this, [this, summary, digest = m_digests.Sha256Hex] {
        RunSilently([&] {
            if (const std::optional<QString>& found = summary.get())
                ShowSummary(digest, *found);
        });
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // Without a thread there is no lookup: the button stays disabled until the next drop.
    thread->start();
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
    m_hexPaneOpen = !m_hexPaneOpen;
    if (m_hexPaneOpen && m_pendingHexPreview) {
        m_hexPane->setPlainText(*m_pendingHexPreview);
        m_pendingHexPreview.reset();
    }
    m_hexPane->setVisible(m_hexPaneOpen);
    // Resizing a top-level widget keeps its top-left corner where it is.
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
    const QString address = WebReportUrl(QString::fromStdString(m_endpoints.ReportHost),
                                         QString::fromStdString(m_digests.Md5Hex));
    // The desktop's browser, started directly and not waited for; nothing is shown when none
    // can be started.
    QDesktopServices::openUrl(QUrl(address));
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (Welcome(*event)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event)
{
    // The offered actions may change during one drag.
    if (Welcome(*event)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void MainWindow::dropEvent(QDropEvent* event)
{
    std::optional<std::vector<std::string>> files;
    if (Welcome(*event))
        RunSilently([&] { files = DroppedFiles(*event->mimeData()); });
    if (!files) {
        event->ignore(); // the window stays as it was
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    std::optional<std::string> path = OnlyPath(std::move(*files));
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
