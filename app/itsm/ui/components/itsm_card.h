#pragma once
// The frame inside every campaign card (and the shell's flyout and secure-access view): a glass
// panel exactly 380 wide with header, body, actions and footer; under a height limit the body
// scrolls (with large text the footer scrolls with it and the actions stay pinned); stacked edges
// under the panel show how many more messages wait. While focus is inside, Escape runs
// `onDismiss` (and never reaches the window behind), and the nearest hotkey hint's shortcut moves
// focus to the primary control.

#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "app/itsm/change_notifier.h"
#include "app/itsm/window/itsm_hotkey.h"

class ItsmCardController;
class PointerSheen;
class SmoothScrollView;
class GlassBackdrop;

struct ItsmCardParts {
    bool outlined = false;       // 1-pixel cardStroke outline, content inset by 1
    QString semanticLabel{};
    QWidget* header = nullptr;   // the parts are taken over by the card
    QWidget* body = nullptr;
    QWidget* actions = nullptr;  // optional, between body and footer
    QWidget* footer = nullptr;
    QWidget* primaryFocus = nullptr;  // the acknowledge, submit or open control
    std::function<void()> onDismiss{};  // Escape; none: Escape is swallowed
    int depth = 0;                    // stacked edges: 0, 1 or 2
    std::optional<int> maxHeight{};
    ItsmCardController* controller = nullptr;
    bool shadow = false;
    bool liveRegion = false;
    bool sheen = false;
};

class ItsmCard : public QWidget {
public:
    static constexpr int kWidth = 380;
    static constexpr int kSheenRadius = 240;
    static constexpr int kEdgeHeight = 7;
    static constexpr int kEdgeInset = 10;
    static constexpr int kSecondEdgeHeight = 6;
    static constexpr int kSecondEdgeInset = 20;
    static constexpr double kSecondEdgeAlpha = 0.8;

    explicit ItsmCard(ItsmCardParts parts, QWidget* parent = nullptr);
    ~ItsmCard() override;

    // 0 when n <= 1, 1 when n = 2, 2 when n >= 3.
    static int depthForQueueCount(int count);

    void setController(ItsmCardController* controller);
    // The controller is going away (it calls this).
    void _forgetController(ItsmCardController* controller);
    ItsmCardController* controller() const { return controller_; }
    void setDepth(int depth);
    int depth() const { return depth_; }
    void setMaxHeight(std::optional<int> maxHeight);
    std::optional<int> maxHeight() const { return maxHeight_; }
    void setPrimaryFocus(QWidget* primary) { primary_ = primary; }
    QWidget* primaryFocus() const { return primary_; }
    void setOnDismiss(std::function<void()> onDismiss) { onDismiss_ = std::move(onDismiss); }
    void setSemanticLabel(const QString& label);
    QString semanticLabel() const { return semanticLabel_; }
    bool liveRegion() const { return liveRegion_; }
    bool outlined() const { return outlined_; }
    bool shadow() const { return shadow_; }

    QWidget* header() const { return header_; }
    QWidget* body() const { return body_; }
    QWidget* actions() const { return actions_; }
    QWidget* footer() const { return footer_; }
    // The body's scroll view under a height limit, else none.
    SmoothScrollView* scrollView() const { return scroll_; }
    PointerSheen* sheen() const { return sheen_; }
    GlassBackdrop* backdrop() const { return backdrop_; }
    // A height limit is given and the text scale turns 14 pixels into more than 21.
    bool largeText() const { return largeText_; }
    // Whether the footer sits in the scroll view with the body.
    bool footerScrolls() const { return largeText_ && scroll_ != nullptr; }

    // The panel's rectangle and the stacked edges' rectangles in this widget.
    QRectF panelRect() const;
    std::vector<QRectF> edgeRects() const;
    // The panel's height as laid out: as short as the content, at most the height limit.
    int panelHeight() const;

    // Focus is on this card or anywhere inside it.
    bool hasFocusInside() const;
    // The shortcut of the nearest hotkey hint (none for an empty hint).
    std::optional<ItsmHotkeyActivator> focusShortcut() const;
    // Whether the focus shortcut may move focus now: a primary control, right Alt not held,
    // focus on a control that is not a text field.
    bool _shortcutAllowed() const;
    // Focus to the primary control when there is one.
    void _focusPrimary();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class Column;
    class Edges;
    class Outline;
    class Shadow;
    friend class Column;

    void arrange();
    void contentChanged();
    void layoutPanel();
    void layoutColumn();
    int border() const { return outlined_ ? 1 : 0; }
    int innerWidth() const { return kWidth - 2 * border(); }
    int edgesHeight() const;
    int naturalScrollHeight() const;
    bool computeLargeText() const;
    void followShadow();
    void announceScope();

    bool outlined_;
    QString semanticLabel_;
    QWidget* header_;
    QWidget* body_;
    QWidget* actions_;
    QWidget* footer_;
    QPointer<QWidget> primary_;
    std::function<void()> onDismiss_;
    int depth_ = 0;
    std::optional<int> maxHeight_;
    ItsmCardController* controller_ = nullptr;
    bool shadow_;
    bool liveRegion_;

    GlassBackdrop* backdrop_ = nullptr;
    PointerSheen* sheen_ = nullptr;
    Column* column_ = nullptr;
    Outline* outline_ = nullptr;
    Edges* edges_ = nullptr;
    SmoothScrollView* scroll_ = nullptr;
    QWidget* scrollContent_ = nullptr;
    QPointer<Shadow> shadowWidget_;
    bool largeText_ = false;
    bool arranged_ = false;
    bool themeStale_ = false;  // taken out of its place while hidden, not yet restyled
    ChangeNotifier::Subscription appearanceChanges_;
};
