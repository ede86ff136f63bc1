#pragma once
// The Full Disk Access status file the tray app reads: "1\n" while the daemon has Full Disk
// Access, "0\n" when it has not. Always replaced whole, so a reader never sees a part.

// Creates the folder (and missing parents, mode 0755) and replaces the file, mode 0644. A failed
// write is logged; nothing is returned.
void writeFdaStatusFile(bool granted);
