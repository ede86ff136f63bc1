#pragma once
// Whole-process tests press a control of the running app as an assistive tool would. Only under
// a relocated root (VARN_ROOT): VARN_TEST_PRESS_FILE names a file inside that root; whenever it
// appears the host reads the object name it holds, removes the file, presses the control of that
// name that is on screen through its accessibility node, and logs "Press requests: pressed
// \"<name>\"" or why nothing was pressed. Writers move the file into place whole.

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

class PressRequests final : public QObject {
public:
    using Log = std::function<void(const QString&)>;

    // None unless the root is relocated and the variable names a file inside it.
    static std::unique_ptr<PressRequests> fromEnvironment(Log log);
    PressRequests(QString file, Log log);

    // Presses the control named `name` that is on screen in a shown window; false with the
    // reason in `why`.
    static bool press(const QString& name, QString& why);
    // Presses `control` through its accessibility node's press action; false when it has none
    // now (disabled, say).
    static bool pressControl(QWidget* control);

private:
    void check();

    QString file_;
    Log log_;
    QFileSystemWatcher watcher_;
};
