#include "app/host/host_tray.h"

#include <QCursor>
#include <QFileInfo>
#include <QIcon>

#include <stdexcept>

#include "app/constants/app_paths.h"
#include "app/itsm/step_chain.h"
#include "app/service/app_error.h"

namespace {

// A bundle asset ("assets/shell/tray/…"), or an absolute path as it is.
QString placeOf(const QString& path) {
    return QFileInfo(path).isAbsolute() ? path : app_paths::resourcesDir() + u'/' + path;
}

}  // namespace

HostTray::HostTray() : menu_(std::make_unique<QMenu>()) {
    QObject::connect(&icon_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
        if (!listener_) return;
        if (reason == QSystemTrayIcon::Trigger) listener_(QStringLiteral("click"));
        if (reason == QSystemTrayIcon::Context) listener_(QStringLiteral("right-click"));
    });
}

HostTray::~HostTray() { icon_.hide(); }

bool HostTray::init(const QString& iconPath, const QString& tooltip) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
    icon_.setIcon(QIcon(placeOf(iconPath)));
    icon_.setToolTip(tooltip);
    icon_.show();
    return true;
}

// The menu is changed in place, never replaced: an open menu stays open under the user while
// rows are added, removed or retitled.
QFuture<void> HostTray::setMenu(const QList<MenuRow>& rows, RowChosen onRow) {
    onRow_ = std::move(onRow);
    QList<QAction*> actions = menu_->actions();
    for (qsizetype index = 0; index < rows.size(); ++index) {
        const MenuRow& row = rows[index];
        QAction* action = index < actions.size() ? actions[index] : nullptr;
        if (action != nullptr && action->isSeparator() != row.separator) {
            menu_->removeAction(action);
            action->deleteLater();
            actions.removeAt(index);
            action = nullptr;
        }
        if (action == nullptr) {
            action = new QAction(menu_.get());
            action->setSeparator(row.separator);
            QObject::connect(action, &QAction::triggered, menu_.get(), [this, action] {
                const qsizetype at = menu_->actions().indexOf(action);
                if (onRow_ && at >= 0) onRow_(static_cast<int>(at));
            });
            menu_->insertAction(index < actions.size() ? actions[index] : nullptr, action);
            actions.insert(index, action);
        }
        if (row.separator) continue;
        // Labels are plain text: "&" is not a mnemonic.
        const QString label = QString(row.label).replace(u'&', QStringLiteral("&&"));
        if (action->text() != label) action->setText(label);
        action->setEnabled(row.enabled);
    }
    for (qsizetype index = actions.size() - 1; index >= rows.size(); --index) {
        menu_->removeAction(actions[index]);
        actions[index]->deleteLater();
    }
    return completedFuture([] {});
}

QFuture<void> HostTray::setImage(const QString& path) {
    const QString place = placeOf(path);
    return completedFuture([this, place] {
        const QIcon image(place);
        if (!QFileInfo::exists(place) || image.isNull()) {
            throw AppError::fileSystem(QStringLiteral("the tray icon could not be loaded"), place);
        }
        icon_.setIcon(image);
    });
}

QFuture<void> HostTray::setToolTip(const QString& text) {
    return completedFuture([this, text] { icon_.setToolTip(text); });
}

void HostTray::popUpMenu() {
    const QRect place = icon_.geometry();
    menu_->popup(place.isValid() ? place.bottomLeft() : QCursor::pos());
}

std::optional<QRect> HostTray::geometry() const {
    const QRect place = icon_.geometry();
    if (!icon_.isVisible() || !place.isValid()) return std::nullopt;
    return place;
}
