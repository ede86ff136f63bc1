#pragma once
// The checks of the setup permissions. Only Full Disk Access is built so far: the daemon writes
// its status file once it knows.

class PermissionService {
public:
    // True when the daemon's fda_status file exists and its trimmed text starts with "1"; false
    // when it is missing. Raises AppError (FileSystem) when it exists but cannot be read.
    static bool isFullDiskAccessGranted();
};
