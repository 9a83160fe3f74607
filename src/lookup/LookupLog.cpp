#include "lookup/LookupLog.h"

namespace quillon {

// Warnings and above only by default: the window says nothing on a failed lookup, and neither
// does the terminal unless asked.
Q_LOGGING_CATEGORY(LookupLog, "quillon.lookup", QtWarningMsg)

} // namespace quillon
