// The "message-center" area: the Inbox page at 620 × 660 with the headline inbox under each
// filter, the empty states, the compact width, the actions under the heading at text scale
// 1.25, long texts, and the detail of a system item, a security group and a campaign; every
// picture in the light, dark and high-contrast palettes.

#include <QApplication>
#include <QPainter>
#include <QVBoxLayout>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/shell/ui/components/inbox_row.h"
#include "app/shell/ui/screens/message_center.h"
#include "app/shell/ui/shell_theme.h"
#include "app/tools/inbox_fixture.h"
#include "app/tools/shell_shots.h"

namespace {

using namespace std::chrono_literals;

// The window's backdrop under the page.
class Backdrop : public QWidget {
public:
    explicit Backdrop(QWidget* page) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ShellColors& shell = ShellColors::of(this);
        QPainter painter(this);
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, shell.backdropTop);
        gradient.setColorAt(1, shell.backdropBottom);
        painter.fillRect(rect(), gradient);
    }
};

MessageCenterCallbacks allCallbacks() {
    MessageCenterCallbacks callbacks;
    callbacks.markRead = [](const QStringList&) {};
    callbacks.clearMessages = [] {};
    callbacks.openCampaign = [](const InboxItem&) {};
    callbacks.copy = [](const QString&) {};
    callbacks.openLink = [](const QUrl&) {};
    return callbacks;
}

MessageCenterInputs inputs(InboxModel model, InboxFilter filter = InboxFilter::all, int width = 620) {
    MessageCenterInputs in;
    in.model = std::move(model);
    in.now = InboxFixture::now();
    in.callbacks = allCallbacks();
    in.format = InboxFixture::format();
    in.organisation = QStringLiteral("Northwind");
    in.initialFilter = filter;
    in.width = width;
    in.height = 660;
    return in;
}

void shoot(ShotWriter& writer, const QString& screen, const QString& state, MessageCenterInputs in,
           const std::function<void(MessageCenter&)>& before = {}) {
    const int width = in.width;
    auto* page = new MessageCenter(std::move(in));
    Backdrop backdrop(page);
    backdrop.resize(width, 660);
    backdrop.show();
    QApplication::processEvents();
    if (before) before(*page);
    for (int step = 0; step < 4; ++step) {
        ItsmAnimationClock::advance(1s);
        QApplication::processEvents();
    }
    // The first control took the focus when the window came up; a list picture shows no ring.
    if (QWidget* focus = QApplication::focusWidget(); focus != nullptr && page->viewKey() == QStringLiteral("list")) focus->clearFocus();
    QApplication::processEvents();
    writer.widget(screen, state, backdrop, 1.0);
}

InboxModel longTexts() {
    QList<InboxItem> items = InboxFixture::headlineItems();
    items[4].title = QStringLiteral(
        "Install the macOS security update today: your Mac will restart once the update has been downloaded, so save your open "
        "documents and keep the charger connected until it is done");
    items[4].sender = QStringLiteral("Northwind Traders Global IT Service Desk and Security Operations");
    items[3].title = QStringLiteral("<img src=https://tracker.example/x.png> Protection policy updated <a href=x>here</a>");
    return InboxModel(items, true, true);
}

const InboxEntry* entryWithKey(const InboxModel& model, const QString& key) {
    static QList<InboxSection> sections;
    sections = model.sections(InboxFilter::all, InboxFixture::now(), InboxFixture::format());
    for (const InboxSection& section : sections) {
        for (const InboxEntry& entry : section.entries) {
            if (entry.key() == key) return &entry;
        }
    }
    return nullptr;
}

}  // namespace

SHELL_SHOTS_AREA("message-center") {
    ItsmAnimationClock::setManual(true);
    const InboxModel headline = InboxFixture::headline();
    for (const ShotVariant& variant : shotVariants()) {
        const QString state = QString::fromLatin1(variant.name);
        writer.setAppearance(variant.state);
        shoot(writer, QStringLiteral("all"), state, inputs(headline));
        shoot(writer, QStringLiteral("campaigns"), state, inputs(headline, InboxFilter::campaigns));
        shoot(writer, QStringLiteral("security"), state, inputs(headline, InboxFilter::security));
        shoot(writer, QStringLiteral("system"), state, inputs(headline, InboxFilter::system));
        shoot(writer, QStringLiteral("empty-all"), state, inputs(InboxModel({}, true, true)));
        const InboxModel onlyCampaigns({InboxFixture::headlineItems()[4]}, true, true);
        shoot(writer, QStringLiteral("empty-security"), state, inputs(onlyCampaigns, InboxFilter::security));
        shoot(writer, QStringLiteral("empty-system"), state, inputs(onlyCampaigns, InboxFilter::system));
        const InboxModel onlyNotices({InboxFixture::system(QStringLiteral("sys-9"), 5, 1)}, true, false);
        shoot(writer, QStringLiteral("empty-campaigns"), state, inputs(onlyNotices, InboxFilter::campaigns));
        shoot(writer, QStringLiteral("compact"), state, inputs(headline, InboxFilter::all, 420));
        shoot(writer, QStringLiteral("long-texts"), state, inputs(longTexts()));
        {
            MessageCenterInputs in = inputs(headline);
            in.organisation.reset();
            in.callbacks.markRead = {};
            shoot(writer, QStringLiteral("no-organisation-no-unread-action"), state, std::move(in));
        }
        {
            AppearanceState large = variant.state;
            large.textScale = 1.25;
            writer.setAppearance(large);
            shoot(writer, QStringLiteral("text-scale-1.25"), state, inputs(headline));
            large.textScale = 1.6;
            writer.setAppearance(large);
            shoot(writer, QStringLiteral("text-scale-1.6"), state, inputs(headline));
            writer.setAppearance(variant.state);
        }
        // Details, opened as a user opens them (from a row) or from outside (an open id).
        for (const auto& [screen, key] : std::vector<std::pair<QString, QString>>{
                 {QStringLiteral("detail-system"), QStringLiteral("sys-1")},
                 {QStringLiteral("detail-security-group"), QStringLiteral("group:usbBlocked:usb-1")},
                 {QStringLiteral("detail-campaign"), QStringLiteral("cmp-10418")},
                 {QStringLiteral("detail-campaign-completed"), QStringLiteral("cmp-10201")}}) {
            const InboxEntry* entry = entryWithKey(headline, key);
            if (entry == nullptr) continue;
            const InboxEntry opened = *entry;
            shoot(writer, screen, state, inputs(headline), [opened](MessageCenter& page) { page.open(opened); });
        }
        {
            MessageCenterInputs in = inputs(headline, InboxFilter::all, 420);
            in.openId = QStringLiteral("cmp-10418");
            shoot(writer, QStringLiteral("detail-campaign-compact"), state, std::move(in));
        }
        {
            MessageCenterInputs in = inputs(longTexts());
            in.openId = QStringLiteral("cmp-10418");
            shoot(writer, QStringLiteral("detail-long-texts"), state, std::move(in));
        }
        {
            QList<InboxItem> single{InboxFixture::usbBlocked(QStringLiteral("usb-9"), 10, true)};
            MessageCenterInputs in = inputs(InboxModel(single, true, true));
            in.openId = QStringLiteral("usb-9");
            shoot(writer, QStringLiteral("detail-security-single"), state, std::move(in));
        }
    }
    ItsmAnimationClock::setManual(false);
}
