#pragma once
// Two settings of the host program for whole-process tests and the run script, honoured only
// under a relocated root (VARN_ROOT) and only for a file inside it that belongs to this user and
// that nobody else may write (the file and every folder from the root down):
//
//   VARN_TEST_INPUT        a file of commands, one a line, which the host carries out in order
//                          as a user would, each once its target is on screen:
//                            click-toast <tag>      clicks the toast whose tag starts with <tag>
//                            press <name>           presses the visible control whose accessible
//                                                   name contains <name> (its press action)
//                            type <name>\t<text>    types <text> into the visible text field whose
//                                                   accessible name contains <name>
//                            pick <path>            answers the open file dialog with <path>
//                            picture                pictures the window once it settles (with
//                                                   VARN_SCREENSHOT_DIR)
//                          Each one done is logged as "Test input: done: <verb> <name>".
//   VARN_TEST_OPENED_URLS  the system's URL handler is replaced by one that appends each
//                          address handed to it to this file and answers that it opened it.

#include <QString>
#include <QTimer>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

// The file `variable` names, when the setting may be honoured here; a refusal is logged.
std::optional<QString> relocatedTestFile(const char* variable, const std::function<void(const QString&)>& log);

class HostTestInput {
public:
    using Log = std::function<void(const QString& line)>;

    // None unless VARN_TEST_INPUT may be honoured.
    static std::unique_ptr<HostTestInput> fromEnvironment(Log log);

    HostTestInput(QString path, Log log);
    HostTestInput(const HostTestInput&) = delete;
    HostTestInput& operator=(const HostTestInput&) = delete;

private:
    void readNewLines();
    void runPending();
    // True once the command was carried out; false while its target is not there yet.
    bool run(const QString& line);

    QString path_;
    Log log_;
    qint64 offset_ = 0;
    QByteArray partial_;
    std::deque<QString> pending_;
    QTimer tick_;
};

// The URL handler of VARN_TEST_OPENED_URLS, or none.
std::function<bool(const QUrl&)> recordingUrlOpenerFromEnvironment(const std::function<void(const QString&)>& log);
