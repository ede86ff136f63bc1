#pragma once
// The three line forms the verbose dump writes to the system log through NSLog:
//     detail     <g_log_indent blanks>"text"
//     error      ERROR: "text"
//     important  *** "text" ***

#include <string_view>

// Blanks in front of each detail line; every nested block of the dump adds 2 while it runs.
extern unsigned g_log_indent;

void logDetailLine(std::string_view text);
void logErrorLine(std::string_view text);
void logImportantLine(std::string_view text);

// Indents detail lines by 2 more for its lifetime, so the indent is restored on every way out.
class LogIndentScope {
public:
    LogIndentScope() { g_log_indent += 2; }
    ~LogIndentScope() { g_log_indent -= 2; }
    LogIndentScope(const LogIndentScope&) = delete;
    LogIndentScope& operator=(const LogIndentScope&) = delete;
};
