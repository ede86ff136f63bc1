// The "card-window" area: what the card window shows, one picture per campaign type and state,
// at the card window's size (the card's width and its insets) on a transparent ground: the
// corners outside the card stay transparent as the window is. The card comes from a real engine
// over a throw-away folder, through the card host as the window-mode controller drives it.

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>

#include "app/constants/app_paths.h"
#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/app/app_main_window.h"
#include "app/itsm/data/campaign_api.h"
#include "app/itsm/data/itsm_endpoint.h"
#include "app/itsm/data/itsm_http.h"
#include "app/itsm/data/itsm_session.h"
#include "app/itsm/data/itsm_store.h"
#include "app/itsm/data/itsm_switch.h"
#include "app/itsm/data/posix_secure_dir.h"
#include "app/itsm/step_chain.h"
#include "app/itsm/window/card_host.h"
#include "app/itsm/window/itsm_campaign_view.h"
#include "app/itsm/window/window_mode_controller.h"
#include "app/tools/shell_shots.h"
#include "app/tools/hidden_main_window.h"

namespace {

using Json = jsonRead::Json;

// One picture to take: the state becomes the first part of the picture's name, and the rendering
// is stored as the record's render specification.
struct Campaign {
    const char* state;
    Json rendering;
};

std::vector<Campaign> campaigns() {
    // The poll and the quiz use this same single question, so what differs between their cards
    // comes from the type and the fields around it.
    const Json questions = Json::array({Json{{"id", "q1"}, {"qtype", "yes_no"}, {"prompt", "Did the update finish on your Mac?"}}});
    // The long title is 118 wide letters without a space, so there is no word boundary to wrap at.
    return {
        {"notice-info",
         Json{{"schema_version", 2}, {"id", "0a1b2c3d-0000-4000-8000-000000000001"}, {"type", "notice"},
              {"title", "New VPN profile on Monday"},
              {"body_md", "From **Monday** the office network asks for the new VPN profile. Nothing to do today."}}},
        {"notice-critical-sticky",
         Json{{"schema_version", 2}, {"id", "0a1b2c3d-0000-4000-8000-000000000002"}, {"type", "notice"}, {"sub_kind", "critical"},
              {"sticky", true}, {"title", "Restart to finish the security update"},
              {"body_md", "Your Mac downloaded an important update. **Save your work** and restart before Friday."}}},
        {"link",
         Json{{"schema_version", 2}, {"id", "0a1b2c3d-0000-4000-8000-000000000003"}, {"type", "link"}, {"sub_kind", "document"},
              {"title", "Read the travel security guide"}, {"link", Json{{"url", "https://docs.example.com/travel.pdf"}}}}},
        {"poll",
         Json{{"schema_version", 2}, {"id", "0a1b2c3d-0000-4000-8000-000000000004"}, {"type", "poll"},
              {"title", "Quick check after the update"}, {"questions", questions}}},
        {"quiz",
         Json{{"schema_version", 2}, {"id", "0a1b2c3d-0000-4000-8000-000000000005"}, {"type", "quiz"},
              {"sub_kind", "security_awareness"}, {"title", "Phishing awareness check"}, {"questions", questions},
              {"quiz", Json{{"time_limit_s", 120}, {"pass_pct", 50}, {"reveal_answers", false}}}}},
        {"long-title",
         Json{{"schema_version", 2}, {"id", "0a1b2c3d-0000-4000-8000-000000000006"}, {"type", "notice"},
              {"title", std::string(118, 'W')},
              {"body_md", "A very long title must wrap inside the card, never widen the card window."}}},
    };
}

// One call handles the events that are pending and returns, and those can post further ones, such
// as a layout request after a resize. Twenty passes let such chains settle, yet the number is
// fixed, so the function returns even if events keep coming.
void turn() {
    for (int step = 0; step < 20; ++step) QCoreApplication::processEvents();
}

}  // namespace

SHELL_SHOTS_AREA("card-window") {
    // A throw-away user folder: the engine keeps its state there.
    QTemporaryDir root;
    // Kept so the area can put the variable back at its end.
    const QByteArray home = qgetenv("HOME");
    // Both the home variable and the application root are moved into the temporary folder before
    // anything is opened, so the store does not work on the real user's files.
    qputenv("HOME", (root.path() + QStringLiteral("/Users/a")).toUtf8());
    QDir().mkpath(root.path() + QStringLiteral("/Users/a"));
    app_paths::setRoot(root.path());
    {
        QFuture<std::shared_ptr<SecureFolder>> opening = PosixSecureDir::mac().open([](const QString&) {});
        opening.waitForFinished();
        const std::shared_ptr<SecureFolder> folder = opening.result();
        // Without a folder the area writes a message and no pictures, but it still reaches the
        // lines at the end that put the paths back.
        if (!folder) {
            std::fprintf(stderr, "shell-shots: card-window: no folder\n");
        } else {
            // The order of these declarations matters: later objects are built from earlier ones,
            // and locals are destroyed in reverse, so the controller and the engine go before the
            // store and the client they were given.
            ItsmStore store(folder->directory(), folder->files(), [](const std::exception_ptr&) {});
            ItsmSessionHolder sessions;
            ItsmSwitch itsmSwitch;
            // Nothing is polled here; the client points at a port that answers nothing.
            ItsmHttpClient http(ItsmEndpoint::production(QStringLiteral("backend.invalid"), QString(), 9), sessions, itsmSwitch,
                                [](const QString&) {});
            CampaignApi api(http);
            // The function for opening links answers true at once and opens nothing.
            ItsmEngine engine(api, [](const QUrl&) { return completedFuture([] { return true; }); }, store, itsmSwitch);
            engine.log = {[](const QString&) {}, [](const QString&) {}};
            // The loop turns events while it waits and does not block on the future, so work
            // queued to this thread can still run during the load.
            QFuture<ItsmLoadReport> loading = engine.load();
            while (!loading.isFinished()) turn();

            ItsmWindow window(QStringLiteral("shell-shots/no-card-window"));  // never detected: sends nothing
            // The first function answers with no stored corner, and the hidden main window takes
            // the place of the real one.
            WindowModeController controller([] { return completedFuture([] { return std::optional<ScreenCorner>(); }); }, engine,
                                            {}, [] {}, std::make_shared<HiddenMainWindow>(), window);
            // Taken once before the loops, so each record in each variant carries the same sent
            // and received time.
            const auto sentAt = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
            for (const ShotVariant& variant : shotVariants()) {
                writer.setAppearance(variant.state);
                for (const Campaign& campaign : campaigns()) {
                    // Emptied before each picture, so the store holds exactly one campaign and
                    // that is the one the card can show. Otherwise the campaigns already pictured
                    // would still be in it.
                    store.state().campaigns = {};
                    CampaignRecord record;
                    // The record takes its id from the rendering, so the two cannot differ.
                    record.id = QString::fromStdString(campaign.rendering.at("id").get<std::string>());
                    record.rev = 1;
                    record.renderSpec = campaign.rendering;
                    record.trust = Json{{"sent_at", jsonRead::formatDateTime(sentAt)}};
                    record.receivedAt = sentAt;
                    store.state().campaigns.put(record);
                    store.state().enabled = true;
                    // The store was changed directly, behind the engine's back, so the engine has
                    // to be told. This comes after the record and the enabled flag are in place
                    // and before the host is built.
                    engine.notify();

                    // Shown, as the card window is: the scroll view lays its content out only then.
                    ItsmCardHost host(controller);
                    // The width is final, but 600 is only a starting height that gives the card
                    // room to lay itself out.
                    host.resize(ItsmCardHost::kCardWidth + 2 * ItsmCardHost::kDefaultInset, 600);
                    host.show();
                    turn();
                    // Read after the events have been turned, when the layout has settled. The
                    // host is then cut to this height plus an inset above and below: with an inset
                    // of 20, for example, a card of 300 gives 340.
                    const int height = host.cardBox().height();
                    host.resize(ItsmCardHost::kCardWidth + 2 * ItsmCardHost::kDefaultInset, height + 2 * ItsmCardHost::kDefaultInset);
                    // Lets the new height reach the children before the picture is taken.
                    turn();
                    writer.widget(QStringLiteral("card"), QString::fromLatin1(campaign.state) + QLatin1Char('-') + variant.name, host);
                }
                // The last campaign is taken out and the engine told, so the next host has nothing
                // to show. With no card to measure, its height is a fixed 120.
                store.state().campaigns = {};
                engine.notify();
                ItsmCardHost empty(controller);
                empty.resize(ItsmCardHost::kCardWidth + 2 * ItsmCardHost::kDefaultInset, 120);
                empty.show();
                turn();
                writer.widget(QStringLiteral("card"), QStringLiteral("nothing-current-") + variant.name, empty);
            }
            // Takes back the appearance of the last variant, so it does not stay on for whatever
            // is drawn next.
            writer.setAppearance(std::nullopt);
            // The engine is stopped, and the stop waited for, before the client that its requests
            // go through is closed.
            engine.shutdown().waitForFinished();
            http.close();
        }
    }
    // Stands after the inner block, so the store and the engine are already destroyed when the
    // paths change; until then they keep working in the temporary folder.
    app_paths::setRoot(QString());
    qputenv("HOME", home);
}
