#pragma once
// The host's one app window: a plain top-level window titled "Varn" made on first use. The
// setup screen and the shell draw into it once they land; until then it only shows and hides.
// Its close button hides it while close is prevented; losing focus reaches the blur listener.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/native/app_window.h"

class HostWindow final : public QObject, public AppWindow {
public:
    static inline const QString kTitle = QStringLiteral("Varn");

    ~HostWindow() override;

    void ensureInitialized() override;
    void waitUntilReadyToShow(std::function<void()> then) override;
    void show() override;
    void focus() override;
    void hide() override;
    bool isVisible() const override;
    void setPreventClose(bool prevent) override { preventClose_ = prevent; }
    // Dark when the palette's window colour is.
    bool darkAppearance() const override;
    void onBlur(std::function<void()> listener) override { blur_ = std::move(listener); }
    // The window itself (made on first use), for the host's card-window channel.
    QWidget* widget();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<QWidget> window_;
    bool preventClose_ = false;
    std::function<void()> blur_;
};
