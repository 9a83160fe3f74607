#include "shell/Lifetime.h"

#include <cstdlib>

int main()
{
    // The built-in report host, key and echo target. The process ends here without running
    // the destructors of statics and without returning from main: a lookup may still be
    // running on its own thread, inside libcurl or OpenSSL, and must not find their
    // process-wide state torn down under it. The system releases the rest.
    std::_Exit(quillon::RunProgram(quillon::LookupEndpoints{}));
}
