#pragma once
// Opening an address with the desktop's default handler, through the native runner's
// "varn/shell_open" ("open" with the address; the runner answers a bool). Only https addresses
// with a host are handed on: anything else could open local files or programs.

#include <QFuture>
#include <QString>

// Whether `address` may be handed to the desktop: https with a host.
bool isDesktopOpenable(const QString& address);

// True once the runner opened `address`. A refused address logs "Shell: <scheme> address not
// opened" and answers false; so do an empty reply, a platform failure and a runner without the
// method.
QFuture<bool> openThroughDesktopShell(const QString& address);
