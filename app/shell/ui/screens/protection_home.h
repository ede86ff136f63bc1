#pragma once
// The Home page: the protection hero and one entry per protection feature of the policy. An
// entry opens its feature's page in place of the overview (secure access opens its own page
// instead); without a page for the feature a plain list of the policy's sections stands in.

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/itsm/ui/foundation/glyph.h"
#include "app/itsm/ui/foundation/time_format.h"
#include "app/shell/data/protection_words.h"
#include "app/shell/model/protection.h"
#include "app/shell/ui/components/surface_button.h"

class FadeThroughSwitcher;
class StatusHero;

// One feature's entry: glyph, label and status, a chevron when it opens a page.
class _Entry : public ShellSurfaceButton {
public:
    _Entry(const FeaturePolicy& policy, std::optional<QString> status, std::function<void()> onTap, QWidget* parent = nullptr);
    const FeaturePolicy& policy() const { return policy_; }
    QString statusText() const { return status_; }
    bool tappable() const { return tappable_; }
    bool hasChevron() const;
    static QString semanticLabelFor(ProtectionFeature feature, const QString& status);
    // Another status text in place (the entry keeps its focus).
    void setStatus(std::optional<QString> status);

protected:
    bool event(QEvent* event) override;

private:
    static ShellSurfaceStyle entryStyleFor(const QWidget* widget);

    FeaturePolicy policy_;
    QString status_;
    bool tappable_;
};

class ProtectionHome : public QWidget {
public:
    // The page of a feature for the view context, its policy and a way back; none when no page
    // is registered for it.
    using FeaturePageBuilder = std::function<QWidget*(const ShellPageContext&, const FeaturePolicy&, std::function<void()>)>;

    ProtectionHome(FeaturePageBuilder featurePage, ProtectionSnapshot snapshot, ProtectionSummary summary, QDateTime now,
                   std::optional<QString> secureAccessLine, std::function<void()> openSecureAccess,
                   ItsmTimeFormat format = ItsmTimeFormat::system(), QWidget* parent = nullptr);

    // New data in place: an open feature's page stays (scroll, focus) while its policy holds;
    // the overview updates its hero and entry lines, and is made again only when the list of
    // features or what frames it changed.
    void setInputs(ProtectionSnapshot snapshot, ProtectionSummary summary, QDateTime now, std::optional<QString> secureAccessLine,
                   ItsmTimeFormat format);

    void _openFeature(ProtectionFeature feature);
    // Back to the overview.
    void closeFeature();
    std::optional<ProtectionFeature> openFeature() const { return open_; }
    QString viewKey() const;
    QWidget* currentView() const;

    StatusHero* hero() const { return hero_; }
    std::vector<_Entry*> entries() const { return entries_; }
    // The entries' grid: how many lines and columns it has now.
    int entryLines() const;
    int entryColumns() const;
    // The single text shown under the hero instead of entries, if any.
    QString emptyText() const { return emptyText_; }
    QString unsyncedNote() const { return unsyncedNote_; }

    static constexpr int kTwoColumnsFrom = 640;

private:
    void show_();
    struct HeroValues {
        OverallProtection overall;
        QString headline;
        QString subline;
        QString announcement;
    };
    HeroValues heroValues() const;
    void setHero();
    std::optional<QString> statusOf(const FeaturePolicy& policy) const;
    QWidget* makeOverview();
    QWidget* makeDetail(const FeaturePolicy& policy);

    FeaturePageBuilder featurePage_;
    ProtectionSnapshot snapshot_;
    ProtectionSummary summary_;
    QDateTime now_;
    std::optional<QString> secureAccessLine_;
    std::function<void()> openSecureAccess_;
    ItsmTimeFormat format_;
    std::optional<ProtectionFeature> open_;

    FadeThroughSwitcher* switcher_ = nullptr;
    StatusHero* hero_ = nullptr;
    std::vector<_Entry*> entries_;
    QWidget* grid_ = nullptr;
    QString emptyText_;
    QString unsyncedNote_;
};

const ItsmGlyph& featureGlyph(ProtectionFeature feature);
