#pragma once

// What the user can see of the window's state, taken at one moment, so that a test can say
// "nothing changed" about all of it at once.

#include "WindowFixture.h"

#include <QColor>
#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QStringList>
#include <QTextEdit>

namespace quillon::test {

/// Everything the user can see change after a drop or a lookup.
struct Screen {
    QStringList texts;
    QList<QColor> colours;
    bool statusEnabled = false;
    QString pane;
    bool operator==(const Screen&) const = default;
};

inline Screen Snapshot(const QWidget& window)
{
    Screen screen;
    for (const char* name : {"FileField", "Md5Field", "Sha1Field", "Sha256Field", "EntropyField",
                             "SizeField", "ReportField"})
        screen.texts.append(Find<QLineEdit>(window, name)->text());
    for (const char* name : {"Md5Field", "Sha1Field", "Sha256Field"})
        screen.colours.append(Find<QLineEdit>(window, name)->palette().color(QPalette::Base));
    screen.statusEnabled = Find<QPushButton>(window, "GetStatusButton")->isEnabled();
    screen.pane = Find<QTextEdit>(window, "HexPane")->toPlainText();
    return screen;
}

} // namespace quillon::test
