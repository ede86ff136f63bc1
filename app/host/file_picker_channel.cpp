#include "app/host/file_picker_channel.h"

#include <QFileDialog>
#include <QRegularExpression>
#include <QVariantMap>

#include <memory>

FilePickerChannel::~FilePickerChannel() {
    if (dialog_) delete dialog_.data();
}

QString FilePickerChannel::nameFilter(const QStringList& extensions) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]{1,10}\\z"));
    QStringList patterns;
    for (const QString& extension : extensions) {
        if (plain.match(extension).hasMatch()) patterns << QStringLiteral("*.") + extension;
    }
    return patterns.isEmpty() ? QStringLiteral("All files (*)") : QStringLiteral("Attachments (%1)").arg(patterns.join(u' '));
}

void FilePickerChannel::invoke(const QString& method, const QVariant& args, ReplyCallback reply) {
    if (method != u"pickFiles") {
        reply(MethodReply::notImplemented());
        return;
    }
    if (dialog_) {
        reply(MethodReply::platformError(QStringLiteral("BUSY"), QStringLiteral("a file dialog is already open")));
        return;
    }
    const QVariantMap map = args.toMap();
    auto* dialog = new QFileDialog(nullptr, map.value(QStringLiteral("title")).toString());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setNameFilter(nameFilter(map.value(QStringLiteral("extensions")).toStringList()));
    dialog_ = dialog;
    // Exactly one answer, whichever way the dialog ends.
    auto answer = std::make_shared<ReplyCallback>(std::move(reply));
    const auto settle = [answer](const QStringList& paths) {
        if (!*answer) return;
        auto once = std::move(*answer);
        *answer = nullptr;
        once(MethodReply::of(paths));
    };
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, settle);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [settle] { settle({}); });
    QObject::connect(dialog, &QObject::destroyed, [settle] { settle({}); });
    dialog->open();
}
