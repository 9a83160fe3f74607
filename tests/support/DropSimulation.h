#pragma once

// Delivers drags and drops the way the platform does for a real one: the events go to the
// window's QWindow, which finds the widget under the pointer and hands them to the nearest
// widget that takes drops, exactly as a drag from a file manager would arrive.

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <QWindow>

namespace quillon::test {

/// Drag data as a platform's drop hands it over: the source's bytes, exactly as sent. A plain
/// QMimeData would not do, since it parses a text/uri-list set on it into URLs and writes them
/// back in Qt's own form, repairing or escaping what the source sent.
class SourceBytes : public QMimeData {
public:
    SourceBytes(QString format, QByteArray bytes)
        : m_format(std::move(format)), m_bytes(std::move(bytes))
    {}
    bool hasFormat(const QString& mimeType) const override { return mimeType == m_format; }
    QStringList formats() const override { return {m_format}; }

    /// How many times the bytes were asked for: each one a wait on a real drag's source.
    int Reads() const { return m_reads; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType) const override
    {
        ++m_reads;
        return mimeType == m_format ? QVariant(m_bytes) : QVariant();
    }

private:
    mutable int m_reads = 0;
    QString m_format;
    QByteArray m_bytes;
};

/// What a drag offering actions with this text/uri-list payload got at pos.
struct DropOutcome {
    bool enterAccepted = false;
    int readsBeforeDrop = 0; ///< of the source's data, while the drag crossed the window
    bool dropAccepted = false;
    Qt::DropAction action = Qt::IgnoreAction; ///< what the source is told was done
};

/// Drags the payload over pos (window coordinates) and drops it there if the window took the
/// drag; then delivers what the drop queued, so the analysis has run when this returns.
inline DropOutcome DropUriList(QWidget& window, const QByteArray& uriList, QPoint pos,
                               Qt::DropActions actions = Qt::CopyAction)
{
    SourceBytes mime(QStringLiteral("text/uri-list"), uriList);
    QWindow* target = window.windowHandle();
    DropOutcome outcome;
    if (target == nullptr)
        return outcome;

    QDragEnterEvent enter(pos, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    outcome.enterAccepted = enter.isAccepted();
    QDragMoveEvent move(pos, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    if (enter.isAccepted() && enter.dropAction() != Qt::IgnoreAction) {
        move.setDropAction(enter.dropAction());
        move.accept();
    }
    QCoreApplication::sendEvent(target, &move);
    outcome.readsBeforeDrop = mime.Reads();
    if (!move.isAccepted()) {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(target, &leave);
        return outcome;
    }
    QDropEvent drop(pos, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    drop.setDropAction(move.dropAction());
    QCoreApplication::sendEvent(target, &drop);
    outcome.dropAccepted = drop.isAccepted();
    outcome.action = drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    QCoreApplication::sendPostedEvents();
    return outcome;
}

/// The text/uri-list line that a file manager sends for one local path given as bytes: every
/// byte outside the unreserved set and '/' is percent-escaped.
inline QByteArray FileUri(const std::string& path)
{
    return "file://" + QByteArray::fromStdString(path).toPercentEncoding("/");
}

} // namespace quillon::test
