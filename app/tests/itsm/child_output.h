#pragma once
// What the ITSM child programs of the whole-process tests share: a line to the test on standard
// output, flushed at once (the test may kill the child right after it reads it), and a small file
// read whole.

#include <QString>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

inline void say(const QString& text) {
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

inline std::string readFile(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
