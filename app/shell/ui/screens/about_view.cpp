#include "app/shell/ui/screens/about_view.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/smooth_scroll.h"
#include "app/shell/ui/components/glyph_view.h"
#include "app/shell/ui/components/marks.h"
#include "app/shell/ui/components/settings_group.h"
#include "app/shell/ui/components/shell_accessible.h"
#include "app/shell/ui/components/shell_label.h"
#include "app/shell/ui/shell_glyphs.h"

namespace {

const QString kDescription = QStringLiteral(
    "Varn is an all-in-one cybersecurity solution that makes complex security simple. The Varn agent protects this device "
    "from threats trying to break in, with real-time monitoring, threat detection and automatic response.");

ShellLabel* smallSecondary(const QString& text) {
    return new ShellLabel(text, ShellLabel::style(&ItsmTypography::bodySmall), ShellLabel::secondary());
}

}  // namespace

AboutView::AboutView(DeviceInfo device, ProtectionSnapshot snapshot, std::optional<ZtnaState> secureAccess, QDateTime now,
                     AboutCallbacks callbacks, ItsmTimeFormat format, QWidget* parent)
    : QWidget(parent),
      deviceInfo_(std::move(device)),
      snapshot_(std::move(snapshot)),
      secureAccess_(std::move(secureAccess)),
      given_(now),
      now_(now),
      callbacks_(std::move(callbacks)),
      format_(format) {
    if (secureAccess_ && secureAccess_->phase == ZtnaPhase::off) secureAccess_.reset();

    auto* column = new QWidget;
    column->setMaximumWidth(kMaxWidth);
    auto* body = new QVBoxLayout(column);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);

    // Header: the mark, the product's name over its version.
    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    header->addWidget(new ShellMark(40), 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    auto* title = new ShellLabel(QStringLiteral("Varn Endpoint Protection"), ShellLabel::style(&ItsmTypography::title), ShellLabel::primary());
    title->setHeading(true);
    names->addWidget(title);
    auto* versionRow = new QHBoxLayout;
    versionRow->setSpacing(6);
    versionRow->addWidget(new ShellGlyphView(ShellGlyphs::shieldCheck(), 14, ShellGlyphView::theme(&ItsmColors::successForeground), {}, 2),
                          0, Qt::AlignTop);
    versionRow->addWidget(smallSecondary(QStringLiteral("Version ") + snapshot_.update.version), 1);
    names->addLayout(versionRow);
    header->addLayout(names, 1);
    body->addLayout(header);

    body->addSpacing(12);
    body->addWidget(smallSecondary(kDescription));

    std::vector<SettingsRowData> deviceRows{{QStringLiteral("Device name"), deviceInfo_.name},
                                            {QStringLiteral("Operating system"), deviceInfo_.osLabel}};
    if (deviceInfo_.userName) deviceRows.push_back({QStringLiteral("Signed in as"), *deviceInfo_.userName});
    if (deviceInfo_.organisation) deviceRows.push_back({QStringLiteral("Managed by"), *deviceInfo_.organisation});
    body->addSpacing(14);
    device_ = new SettingsGroup(QStringLiteral("This device"), deviceRows, kLabelWidth);
    body->addWidget(device_);

    std::vector<SettingsRowData> connectionRows{{QStringLiteral("Varn cloud"), cloudLine(snapshot_.cloud, now_, format_)}};
    if (secureAccess_) connectionRows.push_back({QStringLiteral("Secure access"), phaseWord(secureAccess_->phase)});
    body->addSpacing(14);
    connection_ = new SettingsGroup(QStringLiteral("Connection"), connectionRows, kLabelWidth);
    body->addWidget(connection_);

    if (callbacks_.copy) {
        body->addSpacing(16);
        copyButton_ = new ItsmButton(QStringLiteral("Copy diagnostic info"), ItsmButtonKind::primary);
        copyButton_->setLeading(&ShellGlyphs::copy());
        copyButton_->setHint(copyHint());
        copyButton_->setOnPressed([this] { _copyDetails(); });
        body->addWidget(copyButton_, 0, Qt::AlignLeft);
    }
    if (callbacks_.openWebsite) {
        body->addSpacing(8);
        website_ = new ItsmLinkButton(QStringLiteral("Visit website"));
        website_->setOnPressed([this] {
            if (callbacks_.openWebsite) callbacks_.openWebsite();
        });
        body->addWidget(website_, 0, Qt::AlignLeft);
    }
    body->addSpacing(16);
    footer_ = smallSecondary(yearLine(now_, format_));
    body->addWidget(footer_);
    body->addStretch(1);

    auto* centred = new QWidget;
    auto* row = new QHBoxLayout(centred);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(0);
    row->addWidget(column, 1, Qt::AlignTop);
    row->addStretch(0);
    row->setAlignment(column, Qt::AlignTop | Qt::AlignHCenter);

    auto* scroll = new SmoothScrollView(centred, QMargins(20, 20, 20, 20));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    _startClock();
}

QString AboutView::cloudLine(const CloudLink& link, const QDateTime& now, const ItsmTimeFormat& format) {
    switch (link.state) {
        case CloudLinkState::connected: return QStringLiteral("Connected · ") + link.syncedPhrase(now, format);
        case CloudLinkState::syncing: return QStringLiteral("Syncing…");
        case CloudLinkState::offline: return QStringLiteral("Offline · last ") + link.syncedPhrase(now, format);
        case CloudLinkState::error: return QStringLiteral("Error · last ") + link.syncedPhrase(now, format);
        case CloudLinkState::removed: return QStringLiteral("Unenrolled · Pending uninstall");
    }
    return QStringLiteral("Syncing…");
}

QString AboutView::yearLine(const QDateTime& now, const ItsmTimeFormat& format) {
    return QStringLiteral("© ") + QString::number(format.local(now).date().year()) + QStringLiteral(" Varn");
}

void AboutView::setNow(const QDateTime& now) {
    if (now == given_) return;
    given_ = now;
    now_ = now;
    refreshTimes();
    _startClock();
}

void AboutView::_startClock() {
    // Only the newest chain of ticks acts; the page's going away ends it.
    const int generation = ++clockGeneration_;
    ItsmAnimationClock::singleShot(kClockTick, this, [this, generation] { tick(generation, 1); });
}

void AboutView::tick(int generation, int n) {
    if (generation != clockGeneration_) return;
    now_ = given_.addSecs(n);
    refreshTimes();
    ItsmAnimationClock::singleShot(kClockTick, this, [this, generation, n] { tick(generation, n + 1); });
}

void AboutView::refreshTimes() {
    connection_->rows().front()->valueText()->setText(cloudLine(snapshot_.cloud, now_, format_));
    footer_->setText(yearLine(now_, format_));
}

void AboutView::_copyDetails() {
    const QString text = deviceInfo_.supportSummary(format_, now_, snapshot_, secureAccess_);
    if (callbacks_.copy) callbacks_.copy(text);
    setCopied(true);
    const int generation = ++copiedGeneration_;
    ItsmAnimationClock::singleShot(kCopiedFor, this, [this, generation] {
        if (generation == copiedGeneration_) setCopied(false);
    });
}

void AboutView::setCopied(bool copied) {
    if (copied == copied_ || !copyButton_) {
        copied_ = copied;
        return;
    }
    copied_ = copied;
    copyButton_->setLabel(copied ? QStringLiteral("Copied") : QStringLiteral("Copy diagnostic info"));
    copyButton_->setLeading(copied ? &ShellGlyphs::check() : &ShellGlyphs::copy());
    copyButton_->setHint(copied ? QString() : copyHint());
    if (copied) ShellAccessible::announce(copyButton_);
}
