#pragma once

#include <QLoggingCategory>

namespace quillon {

// Why a lookup ended without a summary. Off unless enabled, for example with
// QT_LOGGING_RULES="quillon.lookup.debug=true".
Q_DECLARE_LOGGING_CATEGORY(LookupLog)

} // namespace quillon
