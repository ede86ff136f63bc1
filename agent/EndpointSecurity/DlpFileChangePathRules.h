#pragma once
// Path tests of the DLP follow-ups of file changes. Plain substring tests on the path's bytes.

#include <string>

// Editor backups and scratch copies: a trailing "~", or ".bak", ".backup", ".old", ".swp" or
// ".tmp" anywhere.
bool isBackupName(const std::string& path);

// Where applications stage a file before renaming it into place.
bool isTemporaryPlace(const std::string& path);

// Under a user's folders, outside their Library.
bool isUserDestination(const std::string& path);
