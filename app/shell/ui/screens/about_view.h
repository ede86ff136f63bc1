#pragma once
// The About page: the product and its version, a description, the facts of this device and its
// connections, "Copy diagnostic info" and the website link. It keeps its own clock so that
// relative times move on while the page stays open.

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/itsm/ui/foundation/time_format.h"
#include "app/shell/model/protection.h"
#include "app/shell/model/ztna.h"

class ItsmButton;
class ItsmLinkButton;
class SettingsGroup;
class ShellLabel;

struct AboutCallbacks {
    std::function<void(const QString&)> copy;
    std::function<void()> openWebsite;
};

class AboutView : public QWidget {
public:
    AboutView(DeviceInfo device, ProtectionSnapshot snapshot, std::optional<ZtnaState> secureAccess, QDateTime now,
              AboutCallbacks callbacks, ItsmTimeFormat format = ItsmTimeFormat::system(), QWidget* parent = nullptr);

    // New shell data; a different time resets the page's clock to it.
    void setNow(const QDateTime& now);
    const QDateTime& _now() const { return now_; }
    bool copied() const { return copied_; }
    void _copyDetails();

    // The cloud row's line for a link at a time.
    static QString cloudLine(const CloudLink& link, const QDateTime& now, const ItsmTimeFormat& format);
    // "© <year> Varn", the year of `now` in the format's zone.
    static QString yearLine(const QDateTime& now, const ItsmTimeFormat& format);

    SettingsGroup* deviceGroup() const { return device_; }
    SettingsGroup* connectionGroup() const { return connection_; }
    ItsmButton* copyButton() const { return copyButton_; }
    ItsmLinkButton* websiteLink() const { return website_; }
    ShellLabel* footer() const { return footer_; }

    static constexpr std::chrono::seconds kClockTick{1};
    static constexpr std::chrono::seconds kCopiedFor{2};
    static constexpr int kMaxWidth = 560;
    static constexpr int kLabelWidth = 130;
    static QString copyHint() { return QStringLiteral("Copies device and status details for a support ticket"); }

private:
    void _startClock();
    void tick(int generation, int n);
    void setCopied(bool copied);
    void refreshTimes();

    DeviceInfo deviceInfo_;
    ProtectionSnapshot snapshot_;
    std::optional<ZtnaState> secureAccess_;
    QDateTime given_;
    QDateTime now_;
    AboutCallbacks callbacks_;
    ItsmTimeFormat format_;
    bool copied_ = false;
    int clockGeneration_ = 0;
    int copiedGeneration_ = 0;

    SettingsGroup* device_ = nullptr;
    SettingsGroup* connection_ = nullptr;
    ItsmButton* copyButton_ = nullptr;
    ItsmLinkButton* website_ = nullptr;
    ShellLabel* footer_ = nullptr;
};
