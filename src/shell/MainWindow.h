#pragma once

#include "analysis/FileAnalysis.h"
#include "shell/ShellServices.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;

namespace quillon {

/// The client area is this wide in both heights.
inline constexpr int ClientWidth = 600;
/// Client heights with the hex pane out of sight and in sight.
inline constexpr int CollapsedHeight = 230;
inline constexpr int ExpandedHeight = 510;

/// The program's only window: twenty controls, the digests of the file last accepted, and the
/// user actions. Everything here runs on the UI thread; lookups report back through the queue.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    explicit MainWindow(ShellServices services);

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

    /// Called with the step's number (1 to 14) after each step of an accepted drop's analysis,
    /// so that tests can change the file between two steps. The program sets none.
    using DropStepHook = std::function<void(int step)>;
    void SetDropStepHook(DropStepHook hook) { m_dropStepHook = std::move(hook); }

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
    void ConnectActions();
    void AfterDropStep(int step)
    {
        if (m_dropStepHook)
            m_dropStepHook(step);
    }

    ShellServices m_services;
    DropStepHook m_dropStepHook;
    DigestSet m_digests;
    bool m_hexPaneOpen = false;
    // The local files the current drag lists, decoded once when it enters; nullopt for none.
    std::optional<std::vector<std::string>> m_draggedFiles;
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
