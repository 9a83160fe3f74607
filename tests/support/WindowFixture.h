#pragma once

// A shown main window whose outside world is recorded instead of used: web addresses are
// collected, and the lookup is whatever the test supplies.

#include "shell/Application.h"
#include "shell/MainWindow.h"

#include <QApplication>
#include <QColor>
#include <QList>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <memory>

namespace quillon::test {

/// What a digest field's background shows: the clipboard holds its digest, or does not.
inline const QColor Green(0, 255, 0);
inline const QColor Yellow(255, 255, 0);

/// The named control of the window; the test fails at once if it does not exist.
template <typename Control> Control* Find(const QWidget& window, const char* name)
{
    auto* control = window.findChild<Control*>(QLatin1String(name));
    if (control == nullptr)
        qFatal("no control named %s", name);
    return control;
}

/// Web addresses that the window asked to open, in order.
struct OpenedAddresses {
    QList<QUrl> urls;
};

/// A window as the program builds it, with recorded services, shown centred and active.
inline std::unique_ptr<MainWindow> ShowWindow(const std::shared_ptr<OpenedAddresses>& opened,
                                              ShellServices::LookupFunction lookup = {})
{
    ShellServices services;
    services.OpenWebAddress = [opened](const QUrl& url) { opened->urls.append(url); };
    services.LookupReport =
        lookup ? std::move(lookup)
               : [](const std::string&) -> std::optional<QString> { return std::nullopt; };
    auto window = std::make_unique<MainWindow>(std::move(services));
    window->ShowCentred();
    if (!QTest::qWaitForWindowActive(window.get()))
        qWarning("the window did not become active");
    return window;
}

/// What every window test keeps: a folder for the files it drops, the web addresses the window
/// asked to open, and the window. A test class derives from it and calls Show.
class WindowFixture : public QObject {
protected:
    /// Shows a fresh window as the program builds it, with this lookup (none: no summary).
    void Show(ShellServices::LookupFunction lookup = {})
    {
        m_window = ShowWindow(m_opened, std::move(lookup));
    }

    QTemporaryDir m_dir;
    std::shared_ptr<OpenedAddresses> m_opened = std::make_shared<OpenedAddresses>();
    std::unique_ptr<MainWindow> m_window;
};

/// What a confirmation box looked like when it was dismissed.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool hadParent = false;
};

/// Presses OK on every message box that opens while it lives, recording each one; a box that
/// never opens is simply not recorded.
class BoxDismisser {
public:
    BoxDismisser()
    {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr)
                return;
            m_seen.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                           box->parentWidget() != nullptr});
            if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->close();
        });
        m_timer.start(0);
    }
    const QList<SeenBox>& Seen() const { return m_seen; }

private:
    QTimer m_timer;
    QList<SeenBox> m_seen;
};

} // namespace quillon::test
