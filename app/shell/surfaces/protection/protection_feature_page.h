#pragma once
// The page of one protection feature: a header tile (accent while the feature is on), its status
// and when the policy was synced, a description, notes, and one card of rule lines per section,
// all in the app's words for what the policy says.

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/itsm/ui/foundation/glyph.h"
#include "app/itsm/ui/foundation/time_format.h"
#include "app/shell/data/protection_words.h"
#include "app/shell/ui/components/shell_accessible.h"

class ShellLabel;
class ItsmLinkButton;

// The rule lines of one word section, each spoken as one node.
class _SectionCard : public QWidget {
public:
    explicit _SectionCard(WordSection section, QWidget* parent = nullptr);
    const WordSection& section() const { return section_; }
    // The lines' nodes, in order.
    std::vector<QWidget*> lines() const { return lines_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    WordSection section_;
    std::vector<QWidget*> lines_;
};

class ProtectionFeaturePage : public QWidget {
public:
    ProtectionFeaturePage(FeatureDetails details, QDateTime now, std::optional<QDateTime> syncedAt, std::function<void()> onBack,
                          ItsmTimeFormat format = ItsmTimeFormat::system(), QWidget* parent = nullptr);
    explicit ProtectionFeaturePage(const ProtectionFeaturePageArgs& args, QWidget* parent = nullptr)
        : ProtectionFeaturePage(args.details, args.now, args.appliedAt, args.back, args.format, parent) {}

    static const ItsmGlyph& kindGlyph(ProtectionKind kind);

    const FeatureWords& words() const { return words_; }
    ItsmLinkButton* backLink() const { return back_; }
    // The tile's fill now: the accent while on, the neutral tile colour while off.
    QColor tileFill() const;
    ShellLabel* title() const { return title_; }
    ShellLabel* syncedLine() const { return synced_; }
    std::vector<_SectionCard*> cards() const { return cards_; }

    static constexpr int kMaxWidth = 680;

private:
    FeatureWords words_;
    std::function<void()> onBack_;
    ItsmLinkButton* back_ = nullptr;
    QWidget* tile_ = nullptr;
    ShellLabel* title_ = nullptr;
    ShellLabel* synced_ = nullptr;
    std::vector<_SectionCard*> cards_;
};

// The feature-page builder the Home page asks: the page of the policy's feature made from the
// plug-in's held report, or none for a feature without a page or without details in the report.
std::function<QWidget*(const ShellPageContext&, const FeaturePolicy&, std::function<void()>)> protectionFeaturePages(
    const ShellSurfacesPlugin& plugin);

// Registers the page of every protection kind that has one (all but web control and threat
// monitoring) under "protection/<feature>" of the shell's routes; each builds from the plug-in's
// held report at the time it is asked and gives nothing while the report holds no details for
// its kind. The plug-in outlives the routes.
void registerProtectionPages(const ShellSurfacesPlugin& plugin);
