#include "shell/Lifetime.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

namespace quillon {

void RunUntilClosed(QApplication& application)
{
    application.exec();

    // A lookup may still be running on a detached thread. Ending here, without destructors
    // of statics or of the application, keeps it from outliving what it might still touch;
    // the system releases the rest.
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
}

} // namespace quillon
