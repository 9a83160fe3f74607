#pragma once

#include "analysis/FileAnalysis.h"

#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QString>

namespace quillon {

/// Background of a digest field that matches the clipboard: green; and of one that does not:
/// yellow.
inline const QColor MatchColour{0, 255, 0};
inline const QColor NoMatchColour{255, 255, 0};

/// Sets a field's text and shows its start, as a freshly filled field should.
inline void SetFieldText(QLineEdit* field, const QString& text)
{
    field->setText(text);
    field->setCursorPosition(0);
}

/// Paints a field's background and gives it dark text.
inline void SetFieldBackground(QLineEdit* field, const QColor& colour)
{
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, colour);
    // Yellow and green are light in every theme, while a dark theme's text colour is light
    // too: the theme's own text colour would all but vanish on them.
    palette.setColor(QPalette::Text, Qt::black);
    field->setPalette(palette);
}

/// Colours a digest field by the clipboard match and says the same in words, in its tooltip
/// and its accessible description, for everyone who cannot tell the green from the yellow.
inline void ShowClipboardMatch(QLineEdit* field, bool matches)
{
    SetFieldBackground(field, matches ? MatchColour : NoMatchColour);
    const QString cue = matches ? QStringLiteral("Matches the clipboard")
                                : QStringLiteral("Does not match the clipboard");
    field->setToolTip(cue);
    field->setAccessibleDescription(cue);
}

/// Makes caption the visible name of control, so that screen readers tie the two together.
/// The caption goes on showing its text as written and still takes no focus.
inline void SetCaptionBuddy(QLabel* caption, QWidget* control)
{
    // A label with a buddy reads '&' as the mark of a keyboard shortcut, plain text or not;
    // doubled, it is shown as it is and makes no shortcut.
    const QString written = caption->text();
    caption->setBuddy(control);
    caption->setText(QString(written).replace(QLatin1Char('&'), QStringLiteral("&&")));
}

} // namespace quillon
