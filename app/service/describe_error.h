#pragma once
// One line for any caught error: its kind name, then ": " and a detail when there is one that
// differs from the name. The detail passes `redactForLog`, so it holds no token, query,
// user name, e-mail address or long key.

#include <QString>

#include <exception>

#include "app/service/app_error.h"

QString describeError(const std::exception& error);
QString describeError(const std::exception_ptr& error);

// The error's type as logs name it: the kind name of an AppError ("TimeoutError"), else the
// exception's class name.
QString errorTypeName(const std::exception& error);

// " (OS error <code>: <trimmed message>)", or "" without an OS error.
QString _osText(const std::optional<OsError>& os);
