#pragma once
// The host's "pickFiles" {title, extensions} on "varn/macos_shell": an open-files dialog that
// does not block the main loop. The answer is the chosen paths, an empty list when the user
// cancelled; one dialog at a time (a second call while one is open answers a platform error).

#include <QFileDialog>
#include <QPointer>
#include <QStringList>

#include "app/native/host_channel.h"

class FilePickerChannel final : public MethodHandler {
public:
    ~FilePickerChannel() override;
    void invoke(const QString& method, const QVariant& args, ReplyCallback reply) override;

    // The open dialog, if any (tests answer it).
    QFileDialog* openDialog() const { return dialog_; }

    // The dialog's name filter for the extensions ("Attachments (*.png *.jpg)").
    static QString nameFilter(const QStringList& extensions);

private:
    QPointer<QFileDialog> dialog_;
};
