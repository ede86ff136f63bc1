/*
 * Builds the setup window's content once and then refreshes it in place. The constructor makes the
 * header, the walkthrough panel, the permission list and the footer, subscribes to the
 * controller's values, and ends with applyLayout and rebuild. A change in a subscribed value runs
 * rebuild, which recounts the grants, refreshes the rows and the footer, and lets showSelected
 * swap the walkthrough only when the selected index has moved. Resizing takes a separate path
 * through applyLayout, which moves the same panel and list between two arrangements without
 * remaking them.
 */
#include "app/permissions/setup_screen.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWindow>

#include "app/itsm/ui/foundation/glyphs.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/permissions/permissions_controller.h"
#include "app/permissions/setup_cross_fade.h"
#include "app/permissions/setup_media.h"
#include "app/permissions/setup_media_view.h"
#include "app/permissions/setup_parts.h"
#include "app/permissions/setup_theme.h"
#include "app/shell/app/varn_brand.h"
#include "app/shell/model/protection.h"
#include "app/shell/ui/components/shell_label.h"
#include "app/shell/ui/shell_glyphs.h"

namespace {

const SetupPalette& colors() { return SetupPalette::standard(); }

// Adapts a constant colour to the callback ShellLabel takes. Both theme arguments are ignored, so
// the label keeps its palette colour whatever the app theme is. The colour is captured by value
// because the callback outlives this call.
ShellLabel::ColorOf fixed(QColor color) {
    return [color](const ItsmTheme&, const ShellColors&) { return color; };
}

// The style is a pointer to a member of ItsmTypography, so callers name a text style and need no
// theme object at hand. A label made without a parent gets its owner when it is added to a layout.
ShellLabel* label(const QString& text, ItsmTextStyle ItsmTypography::*style, QColor color, QWidget* parent = nullptr) {
    return new ShellLabel(text, ShellLabel::style(style), fixed(color), parent);
}

ShellLabel* sectionLabel(const QString& text) {
    auto* section = label(text.toUpper(), &ItsmTypography::captionStrong, colors().grey);
    section->setHeading(true);
    return section;
}

QScrollArea* plainScroll() {
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Neither the viewport nor the area may fill its own background: SetupScreen::paintEvent
    // paints the colours underneath, and a fill here would cover them.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    return scroll;
}

// A numbered walkthrough step: its number in a circle, then the text.
class StepNumber : public QWidget {
public:
    explicit StepNumber(int number) : number_(number) {
        setFixedSize(SetupSizes::stepBadge, SetupSizes::stepBadge);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors().stepBadge);
        painter.drawEllipse(QRectF(rect()));
        // A local copy, so turning on bold affects the badge alone and not the theme's text style.
        QFont font = ItsmTheme::of(this)->typography->micro.font();
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(colors().stepBadgeInk);
        painter.drawText(rect(), Qt::AlignCenter, QString::number(number_));
    }

private:
    int number_;
};

// The dark rounded tile behind the media.
class MediaTile : public QWidget {
public:
    MediaTile() { setMinimumHeight(SetupSizes::mediaMinHeight); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors().mediaTile);
        painter.drawRoundedRect(QRectF(rect()), SetupSizes::mediaRadius, SetupSizes::mediaRadius);
    }
};

}  // namespace

class SetupScreen::TitleBar : public QWidget {
public:
    TitleBar() {
        setFixedHeight(SetupSizes::titleBarHeight);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* title = label(QStringLiteral("Varn Setup"), &ItsmTypography::bodyStrong, colors().inkSecondary);
        title->setWrap(false);
        title->setAlignment(Qt::AlignCenter);
        layout->addWidget(title, 1, Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), colors().titleBar);
        // Drawn after the fill, which would otherwise cover it, on the bar's last pixel row: y =
        // 45 at the fixed height of 46.
        painter.fillRect(QRectF(0, height() - 1, width(), 1), colors().hairline);
    }
    // The whole bar moves the window.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        // The handle is null until the native window exists. Once started, the system carries the
        // drag itself, so no move or release handler is needed.
        if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
    }
};

class SetupScreen::AppIconTile : public QWidget {
public:
    AppIconTile() {
        setFixedSize(SetupSizes::appIconTile, SetupSizes::appIconTile);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), SetupSizes::tileRadius, SetupSizes::tileRadius);
        painter.setClipPath(clip);
        // The tint goes down first, so it shows through transparent parts of the icon and is the
        // backdrop of the fallback shield.
        painter.fillRect(rect(), colors().accentTint);
        const QImage icon = VarnBrand::imageFor(0);
        if (!icon.isNull()) {
            painter.drawImage(QRectF(rect()), icon);
        } else {
            // Without an icon image the shield is drawn 9 px in from each edge, which leaves 24 of
            // the tile's 42 px.
            GlyphPainter(&ItsmGlyphs::shield(), colors().accent).paint(painter, QRectF(rect()).adjusted(9, 9, -9, -9));
        }
    }
};

class SetupScreen::Hairline : public QWidget {
public:
    // One pixel wide, as the divider between panel and list needs. The constructor of SetupScreen
    // lifts this limit for the horizontal line above the body.
    Hairline() { setFixedWidth(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colors().hairline); }
};

class SetupScreen::FooterIcon : public QWidget {
public:
    FooterIcon() {
        setFixedSize(16, 16);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Keeps the glyph's address and not a copy, so the glyph must stay alive until the next call
    // or the end of the widget.
    void set(const ItsmGlyph& glyph, QColor color) {
        glyph_ = &glyph;
        color_ = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        GlyphPainter(glyph_, color_).paint(painter, QSizeF(size()));
    }

private:
    // Starts on a real glyph because paintEvent passes the pointer on without a null check. The
    // colour is unset until rebuild calls set, which first happens in the screen's constructor,
    // before any painting.
    const ItsmGlyph* glyph_ = &ItsmGlyphs::lock();
    QColor color_;
};

// The order of the texts is their numbering, since makeStepsFor gives the first one the number 1.
// The certificate has three steps, the other permissions four.
QStringList SetupScreen::walkthroughSteps(PermissionId id) {
    switch (id) {
    case PermissionId::profile:
        return {QStringLiteral("Click \"Click to Allow\" — Profile Settings opens with the Varn profile."),
                QStringLiteral("Review the \"Varn Provisioning Profile\" details in the dialog."),
                QStringLiteral("Click Install and enter your Mac password to confirm."),
                QStringLiteral("Return to Varn Setup and check the status.")};
    case PermissionId::systemExtension:
        return {QStringLiteral("Click \"Click to Allow\" — macOS will ask you to approve."),
                QStringLiteral("Approve the macOS system prompt that appears."),
                QStringLiteral("If prompted, open Settings and enable \"Varn\" in the list."),
                QStringLiteral("Return to Varn Setup and check the status.")};
    case PermissionId::fullDiskAccess:
        return {QStringLiteral("Click \"Click to Allow\" — Full Disk Access settings opens."),
                QStringLiteral("Find \"Varn Secure Access\" in the list."), QStringLiteral("Toggle the switch on to grant access."),
                QStringLiteral("Return to Varn Setup and check the status.")};
    case PermissionId::certificate:
        return {QStringLiteral("Click \"Click to Trust\"."),
                QStringLiteral("Approve the \"System Certificate Trust Settings\" dialog with Touch ID or your password when it appears."),
                QStringLiteral("The Varn root certificate is then trusted system-wide.")};
    case PermissionId::vpnConfig:
        return {QStringLiteral("Click \"Click to Allow\"."),
                QStringLiteral("In the macOS prompt, click \"Allow\" so Varn can add its ZTNA configuration."),
                QStringLiteral("Enter your Mac password if prompted."), QStringLiteral("Return to Varn Setup and check the status.")};
    }
    // Reached only by a value that none of the cases names; the walkthrough then has no steps.
    return {};
}

// 5 of 5 gives "All 5 permissions granted", 3 of 5 gives "3 of 5 permissions granted". The test
// for a positive total keeps an empty list, 0 of 0, from counting as complete.
QString SetupScreen::footerText(int granted, int total) {
    if (total > 0 && granted >= total) return QStringLiteral("All %1 permissions granted").arg(total);
    return QStringLiteral("%1 of %2 permissions granted").arg(granted).arg(total);
}

// Uses the same test for completeness as footerText and rebuild. The three must agree, or the
// footer could report success and still ask for more permissions.
QString SetupScreen::footerHint(int granted, int total) {
    if (total > 0 && granted >= total) return {};
    return QStringLiteral("Grant all permissions to continue");
}

// The controller is kept by reference and must outlive the screen. The make functions fill the
// member pointers that applyLayout and rebuild use, so those two calls have to stay at the end.
SetupScreen::SetupScreen(PermissionsController& controller, QWidget* parent) : QWidget(parent), controller_(controller) {
    reduced_ = setupMotionReduced(this);
    setMinimumSize(320, 360);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new TitleBar);

    // Header.
    auto* header = new QWidget;
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(SetupSizes::margin, SetupSizes::margin - 4, SetupSizes::margin, SetupSizes::gap + 4);
    headerLayout->setSpacing(SetupSizes::gap + 2);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(SetupSizes::gap + 2);
    titleRow->addWidget(new AppIconTile, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = label(QStringLiteral("Finish setting up Varn protection"), &ItsmTypography::title, colors().ink);
    title->setHeading(true);
    titles->addWidget(title);
    titles->addWidget(label(QStringLiteral("Grant the permissions below so Varn can protect this Mac."), &ItsmTypography::body,
                            colors().inkSecondary));
    titleRow->addLayout(titles, 1);
    headerLayout->addLayout(titleRow);
    progress_ = new _SetupProgressBar;
    progress_->setAccessibleName(QStringLiteral("Setup progress"));
    headerLayout->addWidget(progress_);
    column->addWidget(header);

    // Body.
    panel_ = makeWalkthroughPanel();
    list_ = makeList();
    divider_ = new Hairline;
    listScroll_ = plainScroll();
    stackScroll_ = plainScroll();
    body_ = new QWidget;
    bodyLayout_ = new QHBoxLayout(body_);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    bodyLayout_->setSpacing(0);
    auto* topLine = new Hairline;
    // Hairline fixes its width at 1 px, so both width limits are reset before the height is fixed
    // instead; this line then spans the window.
    topLine->setMinimumWidth(0);
    topLine->setMaximumWidth(QWIDGETSIZE_MAX);
    topLine->setFixedHeight(1);
    topLine->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(topLine);
    column->addWidget(body_, 1);
    column->addWidget(makeFooter());

    // Listens to the flags of the items present now, just as makeList makes rows for them once.
    // The set of items is therefore expected to stay the same for the life of the screen.
    for (const auto& item : controller_.items()) {
        flagSubscriptions_.push_back(item->granted.changes().listen([this](bool) { rebuild(); }));
        flagSubscriptions_.push_back(item->busy.changes().listen([this](bool) { rebuild(); }));
    }
    flagSubscriptions_.push_back(controller_.allGranted.changes().listen([this](bool) { rebuild(); }));
    flagSubscriptions_.push_back(controller_.fdaListed.changes().listen([this](bool) { rebuild(); }));
    selectedSubscription_ = controller_.selectedIndex.changes().listen([this](int) { rebuild(); });
    statusSubscription_ = controller_.extensionStatus.changes().listen([this](const QString&) { rebuild(); });

    // Before the first show the width is only a default, so this picks a provisional arrangement;
    // resizeEvent switches it once the real width is known.
    applyLayout(width() >= SetupSizes::sideBySideFrom);
    rebuild();
}

SetupScreen::~SetupScreen() = default;

QWidget* SetupScreen::makeWalkthroughPanel() {
    auto* panel = new QWidget;
    panel->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(SetupSizes::margin, SetupSizes::margin - 4, SetupSizes::margin, SetupSizes::margin);
    layout->setSpacing(SetupSizes::gap);
    layout->addWidget(sectionLabel(QStringLiteral("Walkthrough")));
    // Both fade holders start empty and the caption blank. showSelected fills them, so this
    // function must run before the first rebuild.
    stepsFade_ = new _SetupCrossFade;
    layout->addWidget(stepsFade_);
    auto* tile = new MediaTile;
    auto* tileLayout = new QVBoxLayout(tile);
    tileLayout->setContentsMargins(SetupSizes::gap, SetupSizes::gap - 2, SetupSizes::gap, SetupSizes::gap);
    tileLayout->setSpacing(6);
    mediaCaption_ = label(QString(), &ItsmTypography::caption, colors().mediaInk);
    mediaCaption_->setWrap(false);
    tileLayout->addWidget(mediaCaption_);
    mediaFade_ = new _SetupCrossFade;
    // Together with the stretch factors on the media and its tile, this gives the panel's spare
    // height to the media and not to the steps.
    mediaFade_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    tileLayout->addWidget(mediaFade_, 1);
    layout->addWidget(tile, 1);
    return panel;
}

QWidget* SetupScreen::makeList() {
    auto* list = new QWidget;
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(SetupSizes::margin - 8, SetupSizes::margin - 4, SetupSizes::margin - 8, SetupSizes::gap);
    layout->setSpacing(0);
    auto* section = sectionLabel(QStringLiteral("Required permissions"));
    // The list's own margin is 24 - 8 = 16 px, where the rows begin. The extra 8 px put the
    // heading text at 24, in line with the header.
    section->setContentsMargins(8, 0, 0, SetupSizes::gap - 4);
    layout->addWidget(section);
    const int count = static_cast<int>(controller_.items().size());
    for (int index = 0; index < count; ++index) {
        // The index ties the row to the controller's item at the same position. The last argument
        // is true for the final row only, index 4 of five.
        auto* row = new _PermissionRow(controller_, index, index == count - 1);
        rows_.push_back(row);
        layout->addWidget(row);
    }
    // Collects spare height below the last row, so the rows stay together at the top.
    layout->addStretch(1);
    return list;
}

QWidget* SetupScreen::makeFooter() {
    auto* footer = new QWidget;
    auto* layout = new QHBoxLayout(footer);
    layout->setContentsMargins(SetupSizes::margin, SetupSizes::gap + 2, SetupSizes::margin, SetupSizes::gap + 2);
    layout->setSpacing(8);
    footerIcon_ = new FooterIcon;
    footerLeft_ = label(QString(), &ItsmTypography::bodySmall, colors().inkSecondary);
    footerRight_ = label(QString(), &ItsmTypography::bodySmall, colors().grey);
    footerRight_->setAlignment(Qt::AlignRight);
    layout->addWidget(footerIcon_, 0, Qt::AlignVCenter);
    // Both texts have stretch 1 and share the width left by the icon. When rebuild hides the right
    // one, the left one gets all of it.
    layout->addWidget(footerLeft_, 1, Qt::AlignVCenter);
    layout->addWidget(footerRight_, 1, Qt::AlignVCenter);
    return footer;
}

QWidget* SetupScreen::makeStepsFor(PermissionId id) {
    auto* steps = new QWidget;
    auto* layout = new QVBoxLayout(steps);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(SetupSizes::gap - 2);
    const QStringList texts = walkthroughSteps(id);
    for (int index = 0; index < texts.size(); ++index) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(new StepNumber(index + 1), 0, Qt::AlignTop);
        auto* text = label(texts[index], &ItsmTypography::bodySmall, colors().ink);
        // shownSteps finds the texts by this name, so the two strings must match. The number
        // circles don't carry it and stay out of that result.
        text->setObjectName(QStringLiteral("walkthroughStep"));
        row->addWidget(text, 1);
        layout->addLayout(row);
    }
    return steps;
}

// Recomputes everything from the controller instead of applying the one change that triggered it.
// That is why the listeners ignore their argument, and why repeated calls end in the same state.
void SetupScreen::rebuild() {
    reduced_ = setupMotionReduced(this);
    int granted = 0;
    for (const auto& item : controller_.items()) granted += item->granted.value() ? 1 : 0;
    const int total = static_cast<int>(controller_.items().size());
    // Two grants of five give 0.4. The cast avoids integer division, which would give 0, and an
    // empty list gives 0.0 instead of dividing by zero.
    progress_->setFraction(total > 0 ? static_cast<double>(granted) / total : 0.0, !reduced_);
    for (_PermissionRow* row : rows_) row->refresh();
    const bool all = total > 0 && granted >= total;
    footerIcon_->set(all ? ShellGlyphs::shieldCheck() : ItsmGlyphs::lock(), all ? colors().success : colors().grey);
    footerLeft_->setText(footerText(granted, total));
    footerLeft_->setColor(all ? colors().success : colors().inkSecondary);
    footerRight_->setText(footerHint(granted, total));
    footerRight_->setVisible(!all);
    showSelected(!reduced_);
}

void SetupScreen::showSelected(bool animate) {
    const int count = static_cast<int>(controller_.items().size());
    // Must come before the clamp: with no items the upper bound would be -1, below the lower
    // bound, which std::clamp doesn't permit.
    if (count == 0) return;
    // With five items, a selected index of 7 shows item 4 and an index of -1 shows item 0.
    const int index = std::clamp(controller_.selectedIndex.value(), 0, count - 1);
    // rebuild also runs when a flag or the status changes. Returning here keeps such a change from
    // replacing the steps and the media the user is looking at.
    if (index == shownIndex_) return;
    // shownIndex_ starts at -1, so the first content appears at once, with nothing to fade from.
    // Later changes fade unless motion is reduced, which gives a duration of 0.
    const bool first = shownIndex_ < 0;
    shownIndex_ = index;
    const PermissionItem& item = *controller_.items().at(static_cast<std::size_t>(index));
    const bool fade = animate && !first;
    stepsFade_->setContent(makeStepsFor(item.id), fade ? SetupMotion::steps : std::chrono::milliseconds(0));
    mediaCaption_->setText(item.title);
    auto* media = new SetupMediaView(SetupMedia::forPermission(item.id, deviceOsVersion()));
    mediaFade_->setContent(media, fade ? SetupMotion::media : std::chrono::milliseconds(0), SetupMotion::fadeCurve());
}

QStringList SetupScreen::shownSteps() const {
    QStringList texts;
    // There is no content if the controller had no items, because showSelected then returns before
    // setting any.
    if (stepsFade_->content() == nullptr) return texts;
    for (auto* widget : stepsFade_->content()->findChildren<ShellLabel*>(QStringLiteral("walkthroughStep"))) texts << widget->text();
    return texts;
}

// Null when nothing is shown yet, as well as when the content is some other kind of widget.
SetupMediaView* SetupScreen::shownMedia() const { return dynamic_cast<SetupMediaView*>(mediaFade_->content()); }

QString SetupScreen::footerLeft() const { return footerLeft_->text(); }
// Children of an unshown screen also report themselves as not visible, so the text is returned as
// it is until the screen is shown. After that, a hidden hint reads as empty.
QString SetupScreen::footerRight() const { return footerRight_->isVisible() || !isVisible() ? footerRight_->text() : QString(); }

void SetupScreen::applyLayout(bool sideBySide) {
    // sideBySide_ starts false, so without layoutApplied_ a narrow first call would look like no
    // change and leave the body empty.
    if (layoutApplied_ && sideBySide == sideBySide_) return;
    layoutApplied_ = true;
    sideBySide_ = sideBySide;
    // Take both panels out of wherever they are.
    if (listScroll_->widget() == list_) listScroll_->takeWidget();
    if (stackScroll_->widget() != nullptr) {
        QWidget* column = stackScroll_->takeWidget();
        // Deleting a widget deletes its children, so the panel and the list are detached before
        // their temporary column goes. takeWidget has passed the column's ownership to this
        // function.
        panel_->setParent(nullptr);
        list_->setParent(nullptr);
        delete column;
    }
    while (bodyLayout_->count() > 0) delete bodyLayout_->takeAt(0);
    // Parts not in use stay hidden under the body, so they go with the screen.
    for (QWidget* part : {panel_, static_cast<QWidget*>(divider_), static_cast<QWidget*>(listScroll_), static_cast<QWidget*>(stackScroll_)}) {
        part->setParent(body_);
        // An explicit hide is not undone by adding the widget to a layout, so each branch below
        // has to show the parts it uses.
        part->hide();
    }
    if (sideBySide) {
        // Fixes both the minimum and the maximum width. At the 740 px threshold the list is left
        // with 740 - 400 - 1 = 339 px.
        panel_->setFixedWidth(SetupSizes::walkthroughWidth);
        panel_->setMinimumHeight(0);
        listScroll_->setWidget(list_);
        // The scroll area would fill the list with the system's window colour.
        list_->setAutoFillBackground(false);
        bodyLayout_->addWidget(panel_);
        bodyLayout_->addWidget(divider_);
        bodyLayout_->addWidget(listScroll_, 1);
        panel_->show();
        divider_->show();
        listScroll_->show();
    } else {
        // Undoes the fixed width of the other arrangement, so the panel can stretch across the
        // column. The minimum height of 220 + 200 = 420 px keeps the scrolled column from
        // squeezing the media.
        panel_->setMinimumWidth(0);
        panel_->setMaximumWidth(QWIDGETSIZE_MAX);
        panel_->setMinimumHeight(SetupSizes::mediaMinHeight + 200);
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(panel_);
        layout->addWidget(list_);
        stackScroll_->setWidget(column);
        // Has to follow setWidget, which turns the background fill on.
        column->setAutoFillBackground(false);
        bodyLayout_->addWidget(stackScroll_, 1);
        panel_->show();
        // Detaching the list from its former parent hid it, so it needs its own show call.
        list_->show();
        stackScroll_->show();
    }
}

void SetupScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A width of 740 is side by side, 739 is stacked. Resizes that stay on one side of the
    // threshold return early in applyLayout.
    applyLayout(width() >= SetupSizes::sideBySideFrom);
}

void SetupScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), colors().background);
    // The panel doesn't fill itself, so its colour is painted here behind it. It is a child of
    // body_, hence the mapping to this widget's coordinates. When stacked, it keeps the window
    // background.
    if (sideBySide_ && panel_->isVisible()) {
        painter.fillRect(QRect(panel_->mapTo(this, QPoint(0, 0)), panel_->size()), colors().panel);
    }
}
