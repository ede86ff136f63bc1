// The "outside-text" area: texts from outside that try to move what stands beside them, as the
// app draws them. An inbox row quoting a file name with a right-to-left override inside and one
// from a Hebrew-named team (its name right before the time), the toasts of the same, a card's
// trust header from that team, and a support request answered by a Hebrew-named person with a
// crafted and a Hebrew file name waiting to send; in light and dark.

#include <QApplication>
#include <QPainter>
#include <QVBoxLayout>

#include <chrono>

#include "app/host/overlay_toast_channel.h"
#include "app/itsm/ui/components/trust_parts.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/shell/app/shell_toasts.h"
#include "app/shell/data/support_toast.h"
#include "app/shell/model/security_toast.h"
#include "app/shell/surfaces/support/support_attachments.h"
#include "app/shell/surfaces/support/support_view.h"
#include "app/shell/ui/components/inbox_row.h"
#include "app/tests/support/support_page_fixture.h"
#include "app/tools/inbox_fixture.h"
#include "app/tools/shell_shots.h"
#include "app/tools/shot_surface.h"

namespace {

using namespace std::chrono_literals;

// A Hebrew name with an override at its end, which would turn everything after it around.
const QString kAuthor = QString::fromUtf8("יוסי כהן\u202E");

QVariantMap argsOf(const ShellToast& toast) {
    return {{"tag", toast.tag},   {"group", toast.group},   {"header", toast.header},    {"title", toast.title},
            {"body", toast.body}, {"launch", toast.launch}, {"critical", toast.critical}};
}

SupportTicket answeredTicket() {
    using namespace SupportPageFixture;
    return ticket(1, QStringLiteral("Printer on floor 3 jams"), SupportStatus::inProgress,
                  {reply(1, kAuthor, QStringLiteral("Could you send a photo of the error?"), 12)});
}

std::shared_ptr<const PendingSupport> pendingWithFiles() {
    auto pending = std::make_shared<PendingSupport>();
    pending->draft = SupportDraft::compose(SupportCategory::other, QStringLiteral("Files from the scanner"), QStringLiteral("Scans"));
    pending->files = {SupportPageFixture::file(InboxFixture::craftedFileName(), 48'000, 0, false, QStringLiteral("f-1")),
                      SupportPageFixture::file(QString::fromUtf8("צילום מסך.png"), 12'000, 0, false, QStringLiteral("f-2"))};
    return pending;
}

}  // namespace

SHELL_SHOTS_AREA("outside-text") {
    for (const ShotVariant& variant : shotVariants()) {
        const QString state = QString::fromLatin1(variant.name);
        if (state == u"high-contrast") continue;
        writer.setAppearance(variant.state);
        {
            ShotSurface rows(440, ShotSurface::Ground::background);
            rows.add(new InboxRow(InboxEntry(InboxSingle{InboxFixture::craftedNotice(QStringLiteral("svc-1"), 3)}), InboxFixture::now(),
                                  InboxFixture::format(), [] {}));
            rows.add(new InboxRow(InboxEntry(InboxSingle{InboxFixture::rightToLeftNotice(QStringLiteral("c-rtl"), 1)}),
                                  InboxFixture::now(), InboxFixture::format(), [] {}));
            rows.render(writer, QStringLiteral("inbox-rows"), state);
        }
        {
            const SecurityToastContent security = SecurityToastPolicy().single(InboxFixture::craftedNotice(QStringLiteral("svc-1"), 0));
            const ShellToast securityToast{security.tag(), kSecurityToastGroup, security.header, security.title, security.body,
                                           security.launchArgument(), security.critical};
            SupportTicket ticket = answeredTicket();
            const ShellToast supportToast = SupportToast::of(SupportNotice::of(ticket)).toast;
            OverlayToastChannel host;
            host.invoke("show", argsOf(securityToast), [](const MethodReply&) {});
            host.invoke("show", argsOf(supportToast), [](const MethodReply&) {});
            const std::vector<QWidget*> shown = host.toasts();  // newest first
            if (shown.size() == 2) {
                writer.widget(QStringLiteral("toast"), QStringLiteral("crafted-file-") + state, *shown[1]);
                writer.widget(QStringLiteral("toast"), QStringLiteral("right-to-left-author-") + state, *shown[0]);
            }
        }
        {
            ShotSurface card(380, ShotSurface::Ground::background);
            TrustHeaderParts parts;
            parts.companyName = QStringLiteral("Acme Bank");
            parts.team = InboxFixture::rightToLeftTeam();
            parts.sentText = QStringLiteral("2:15 PM");
            card.add(new TrustHeader(parts));
            card.render(writer, QStringLiteral("card-header"), state);
        }
        {
            SupportViewInputs in;
            in.data = SupportPageFixture::data({answeredTicket()});
            in.data.pending = {pendingWithFiles()};
            in.now = SupportPageFixture::now();
            in.initialTab = SupportTab::myRequests;
            ShotSurface page(680, ShotSurface::Ground::background);
            auto* view = new SupportView(std::move(in));
            view->setMinimumHeight(420);
            page.add(view);
            page.render(writer, QStringLiteral("support-rows"), state);
        }
    }
}
