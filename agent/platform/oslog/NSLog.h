#pragma once
// Stand-in for Foundation's NSLog: one printf-style message to the unified log (default type,
// subsystem "VarnSecure", category "NSLog"), so tests read it through OsLogCapture.

void NSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
