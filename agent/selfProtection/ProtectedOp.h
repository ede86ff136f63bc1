#pragma once
// The kind of file operation self-protection is asked about. It shapes logs and reports only;
// whether the operation is allowed never depends on it.

enum class ProtectedOp : int {
    Delete = 0,
    Rename = 1,
    Modify = 2,
    Truncate = 3,
    Clone = 4,
    ExchangeData = 5,
    SetAttr = 6,
    Chmod = 7,
    Chown = 8,
    SetAcl = 9,
    Link = 10,
    Create = 11,
    SetXattr = 12,
    Exec = 13,
    Unload = 14,
};

// The operation's text in logs and reports ("delete", "rename", ...); a value outside the
// enumeration reads "modify".
const char* protectedOpName(ProtectedOp op);
