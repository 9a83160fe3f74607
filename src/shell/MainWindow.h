#pragma once

#include "analysis/FileAnalysis.h"
#include "lookup/LookupRun.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;

namespace quillon {

class DropClipboard;

/// The client area is this wide in both heights.
inline constexpr int ClientWidth = 600;
/// Client heights with the hex pane out of sight and in sight.
inline constexpr int CollapsedHeight = 230;
inline constexpr int ExpandedHeight = 510;

/// The program's only window: twenty controls, the digests of the file last accepted, and the
/// user actions. Everything here runs on the UI thread; each lookup runs on a thread of its own
/// and its result comes back through the event queue.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    /// Runs on a lookup's own thread: the one-line report summary for a SHA-256 digest, or
    /// nullopt when there is none. It gets copies and must not touch any widget.
    using ReportLookup = std::function<std::optional<QString>(const std::string& sha256Hex,
                                                              const LookupEndpoints& endpoints)>;

    /// A window whose lookups and web reports go to endpoints. Its lookups run RunLookup, or
    /// lookup where one is given (a test that answers in-process).
    explicit MainWindow(LookupEndpoints endpoints = {}, ReportLookup lookup = {});

    /// Places the window centred on the primary screen by its outer size, shows and activates it.
    void ShowCentred();

    /// Examines the file at path (exact bytes) and fills the fields; a rejected path changes
    /// nothing.
    void AnalyseDroppedFile(const std::string& path);
    /// Puts digest on the clipboard and confirms it; nothing before a file is loaded, nor for
    /// an empty digest.
    void CopyDigest(const std::string& digest);
    /// Starts a report lookup for the loaded file on a worker thread; nothing before a file is
    /// loaded, nor when its SHA-256 digest is empty.
    void StartLookup();
    /// Switches between the collapsed and the expanded height.
    void ToggleHexPane();
    /// Opens the web report of the loaded file when the report field holds a summary.
    void OpenWebReport();

    /// Digests of the file last accepted; empty texts before the first accepted drop.
    const DigestSet& Digests() const { return m_digests; }
    /// True while the window is expanded.
    bool HexPaneOpen() const { return m_hexPaneOpen; }

    /// Shows a lookup's summary, unless a drop since then replaced the file it describes.
    void ShowSummary(const std::string& sha256Hex, const QString& summary);

    /// Called with a step's name just before AnalyseDroppedFile runs it (see DropSteps), so
    /// that tests can watch the fields fill or change the file between two steps. The program
    /// sets none.
    using DropStepObserver = std::function<void(const char* step)>;
    void ObserveDropSteps(DropStepObserver observer) { m_dropStepObserver = std::move(observer); }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void BuildControls();
    void FitButtonCaptions();
    void FitCaptions(const QList<QLabel*>& labels);
    void FitFields();
    void ConnectActions();

    // The steps of an accepted drop, in the order in which the fields fill.
    struct DropStep {
        const char* Name;
        void (MainWindow::*Run)(const std::string& path);
    };
    static const std::array<DropStep, 13> DropSteps;
    void ShowEntropy(const std::string& path);
    void ShowSize(const std::string& path);
    void ComputeDigests(const std::string& path);
    void ShowFileName(const std::string& path);
    void ShowSha1(const std::string& path);
    void ShowSha256(const std::string& path);
    void ShowSha1Match(const std::string& path);
    void ShowMd5(const std::string& path);
    void ShowMd5Match(const std::string& path);
    void ClearReport(const std::string& path);
    void DisableGetStatus(const std::string& path);
    void ShowHexPreview(const std::string& path);
    void OfferGetStatus(const std::string& path);

    LookupEndpoints m_endpoints;
    ReportLookup m_lookup;
    DropStepObserver m_dropStepObserver;
    DigestSet m_digests;
    // The clipboard reads of the drop being handled; null between drops.
    std::shared_ptr<DropClipboard> m_dropClipboard;
    bool m_hexPaneOpen = false;
    // The last drop's dump while the pane, collapsed and hidden, has not been given it.
    std::optional<QString> m_pendingHexPreview;
    bool m_centringPending = false; // until the window manager's frame is known

    QPushButton* m_hexToggleButton = nullptr;
    QPushButton* m_copyMd5Button = nullptr;
    QPushButton* m_copySha1Button = nullptr;
    QPushButton* m_copySha256Button = nullptr;
    QPushButton* m_getStatusButton = nullptr;
    QTextEdit* m_hexPane = nullptr;
    QLineEdit* m_fileField = nullptr;
    QLineEdit* m_md5Field = nullptr;
    QLineEdit* m_sha1Field = nullptr;
    QLineEdit* m_sha256Field = nullptr;
    QLineEdit* m_entropyField = nullptr;
    QLineEdit* m_sizeField = nullptr;
    QLineEdit* m_reportField = nullptr;
};

} // namespace quillon
