#pragma once
// The host's one app window: a frameless top-level window titled "Varn" made on first use. The
// setup screen and the shell draw into it; the shell places, sizes and titles it. While close is
// prevented a close request reaches the close listener (or hides the window without one); losing
// focus reaches the blur listener; a frame request is answered after its next paint.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "app/native/app_window.h"

class HostWindow final : public QObject, public AppWindow {
public:
    static inline const QString kTitle = QStringLiteral("Varn");
    static constexpr int kMaxExtent = 100000;

    ~HostWindow() override;

    void ensureInitialized() override;
    void waitUntilReadyToShow(std::function<void()> then) override;
    void show() override;
    void focus() override;
    void hide() override;
    bool isVisible() const override;
    bool isFocused() const override;
    void setPreventClose(bool prevent) override { preventClose_ = prevent; }
    // Dark when the palette's window colour is.
    bool darkAppearance() const override;
    void onBlur(std::function<void()> listener) override { blur_ = std::move(listener); }
    void onCloseRequest(std::function<void()> listener) override { closeRequest_ = std::move(listener); }
    void destroy() override;
    QRectF frameGeometry() const override;
    void setFrameGeometry(const QRectF& frame) override;
    void setMinimumSize(const QSizeF& size) override;
    void setMaximumSize(const QSizeF& size) override;
    void setResizable(bool resizable) override;
    void setTitle(const QString& title) override;
    void setSkipTaskbar(bool skip) override;
    void setAlwaysOnTop(bool onTop) override;
    void centerOnPointerDisplay() override;
    QSizeF primaryDisplaySize() const override;
    std::optional<QRectF> primaryDisplayVisibleRect() const override;
    void requestFrame(std::function<void()> painted) override;
    void setContent(QWidget* content) override;
    QWidget* content() const { return content_; }

    // The window itself (made on first use), for the host's window channel and the views.
    QWidget* widget();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setFlag(Qt::WindowType flag, bool on);
    void answerFrames();

    std::unique_ptr<QWidget> window_;
    QPointer<QWidget> content_;
    bool preventClose_ = false;
    bool resizable_ = true;
    std::function<void()> blur_;
    std::function<void()> closeRequest_;
    std::vector<std::function<void()>> frameWaiters_;
};
