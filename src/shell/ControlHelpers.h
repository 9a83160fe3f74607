#pragma once

#include "analysis/FileAnalysis.h"

#include <QLineEdit>
#include <QPalette>
#include <QString>

namespace quillon {

/// Sets a field's text and shows its start, as a freshly filled field should.
inline void SetFieldText(QLineEdit* field, const QString& text)
{
    field->setText(text);
    field->setCursorPosition(0);
}

/// Paints a field's background; the text colour stays the style's.
inline void SetFieldBackground(QLineEdit* field, Rgb colour)
{
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, QColor(colour.red, colour.green, colour.blue));
    field->setPalette(palette);
}

} // namespace quillon
