#pragma once

// Everything the user can see change after a drop, read from the real window's controls, and
// the preview text that the pane must show for some bytes, written from the dump's layout.

#include "WindowFixture.h"

#include <QColor>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTextDocument>
#include <QTextEdit>

namespace quillon::test {

struct Screen {
    QString file, md5, sha1, sha256, entropy, size, report, pane;
    QColor md5Colour, sha1Colour, sha256Colour;
    bool statusEnabled = false;
    bool operator==(const Screen&) const = default;
};

inline Screen ReadScreen(const QWidget& window)
{
    const auto text = [&](const char* name) { return Find<QLineEdit>(window, name)->text(); };
    const auto colour = [&](const char* name) {
        return Find<QLineEdit>(window, name)->palette().color(QPalette::Base);
    };
    Screen screen;
    screen.file = text("FileField");
    screen.md5 = text("Md5Field");
    screen.sha1 = text("Sha1Field");
    screen.sha256 = text("Sha256Field");
    screen.entropy = text("EntropyField");
    screen.size = text("SizeField");
    screen.report = text("ReportField");
    // The pane shows nothing while the window is collapsed: it is hidden then. toPlainText
    // would turn the no-break space (byte A0 in the text column) into a space.
    if (const auto* pane = Find<QTextEdit>(window, "HexPane"); pane->isVisibleTo(&window)) {
        screen.pane = pane->document()->toRawText();
        screen.pane.replace(QChar::ParagraphSeparator, QChar(u'\n'));
    }
    screen.md5Colour = colour("Md5Field");
    screen.sha1Colour = colour("Sha1Field");
    screen.sha256Colour = colour("Sha256Field");
    screen.statusEnabled = Find<QPushButton>(window, "GetStatusButton")->isEnabled();
    return screen;
}

/// The names of what differs between two screens, in the window's row order.
inline QStringList Differences(const Screen& a, const Screen& b)
{
    QStringList names;
    const auto note = [&](bool differs, const char* name) {
        if (differs)
            names.append(QLatin1String(name));
    };
    note(a.file != b.file, "FileField");
    note(a.md5 != b.md5, "Md5Field");
    note(a.md5Colour != b.md5Colour, "Md5Field colour");
    note(a.sha1 != b.sha1, "Sha1Field");
    note(a.sha1Colour != b.sha1Colour, "Sha1Field colour");
    note(a.sha256 != b.sha256, "Sha256Field");
    note(a.sha256Colour != b.sha256Colour, "Sha256Field colour");
    note(a.entropy != b.entropy, "EntropyField");
    note(a.size != b.size, "SizeField");
    note(a.report != b.report, "ReportField");
    note(a.statusEnabled != b.statusEnabled, "GetStatusButton");
    note(a.pane != b.pane, "HexPane");
    return names;
}

inline QJsonObject ToJson(const Screen& screen)
{
    return QJsonObject{{"file", screen.file},
                       {"md5", screen.md5},
                       {"sha1", screen.sha1},
                       {"sha256", screen.sha256},
                       {"entropy", screen.entropy},
                       {"size", screen.size},
                       {"report", screen.report},
                       {"pane", screen.pane},
                       {"md5Colour", screen.md5Colour.name()},
                       {"sha1Colour", screen.sha1Colour.name()},
                       {"sha256Colour", screen.sha256Colour.name()},
                       {"statusEnabled", screen.statusEnabled}};
}

inline Screen FromJson(const QJsonObject& object)
{
    Screen screen;
    screen.file = object["file"].toString();
    screen.md5 = object["md5"].toString();
    screen.sha1 = object["sha1"].toString();
    screen.sha256 = object["sha256"].toString();
    screen.entropy = object["entropy"].toString();
    screen.size = object["size"].toString();
    screen.report = object["report"].toString();
    screen.pane = object["pane"].toString();
    screen.md5Colour = QColor(object["md5Colour"].toString());
    screen.sha1Colour = QColor(object["sha1Colour"].toString());
    screen.sha256Colour = QColor(object["sha256Colour"].toString());
    screen.statusEnabled = object["statusEnabled"].toBool();
    return screen;
}

/// The pane's text for a file that begins with these bytes (at most the first 256 are shown):
/// per 16 bytes the offset in 8 upper-case hex digits, three spaces, each byte as two digits
/// and a space (a short last line padded to 48), a tab, and each byte as the character of
/// that code point, or a space below 32; lines joined by line feeds.
inline QString PaneTextFor(const QByteArray& content)
{
    const QByteArray shown = content.left(256);
    QStringList lines;
    for (qsizetype offset = 0; offset < shown.size(); offset += 16) {
        const QByteArray chunk = shown.mid(offset, 16);
        QString hex;
        QString text;
        for (const char byte : chunk) {
            const auto value = static_cast<unsigned char>(byte);
            hex += QString::asprintf("%02X ", value);
            text += value < 32 ? QChar(u' ') : QChar(static_cast<char16_t>(value));
        }
        lines.append(QString::asprintf("%08X   ", int(offset)) + hex.leftJustified(48) + '\t' +
                     text);
    }
    return lines.join('\n');
}

} // namespace quillon::test
