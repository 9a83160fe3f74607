/*
 * Lets OpenedAddresses stand in for the browser: TakeOver sends http and https openings to Record,
 * which appends them in order, and destruction releases both schemes.
 */
#include "WindowFixture.h"

#include <QDesktopServices>

namespace quillon::test {

OpenedAddresses::~OpenedAddresses()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void OpenedAddresses::TakeOver()
{
    // The handler is looked up by the name "Record", so Record must stay a slot of this class.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "Record");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "Record");
}

void OpenedAddresses::Record(const QUrl& url)
{
    urls.append(url);
}

} // namespace quillon::test
