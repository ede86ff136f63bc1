// The "setup" area: the first-run setup screen wide (side by side) and narrow (stacked), at first
// run, part-way (granted, locked and preparing rows), with a button busy, on the video rows with
// the build's clips playing on the real player, one paused on its first frame and one that
// cannot be played, all granted, and at a large text size;
// under each appearance (the screen keeps its own light palette).

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <map>

#include "app/assets/setup_pictures.h"
#include "app/assets/setup_videos.h"
#include "app/constants/app_paths.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/permissions/permission_service.h"
#include "app/permissions/permissions_controller.h"
#include "app/permissions/setup_completed_flag.h"
#include "app/permissions/setup_media_view.h"
#include "app/permissions/setup_screen.h"
#include "app/permissions/setup_video.h"
#include "app/tools/shell_shots.h"

namespace {

using namespace std::chrono_literals;
using P = PermissionId;

// Answers from a table; actions never finish, so a pressed row stays busy.
class ScriptedPermissions final : public PermissionService {
public:
    void check(PermissionId id, BoolDone done) override { done(granted[id]); }
    void systemExtensionStatus(TextDone done) override { done(QStringLiteral("unknown")); }
    void isListedForFullDiskAccess(BoolDone done) override { done(listed); }
    void request(PermissionId, ActionDone) override {}
    void activateSystemExtension() override {}
    void openSystemExtensionSettings() override {}
    void requestCertificate(CertificateDone) override {}
    void showMainWindow() override {}

    std::map<PermissionId, bool> granted;
    bool listed = false;
};

struct Scene {
    const char* state;
    std::map<PermissionId, bool> granted;
    bool listed = false;
    int selected = 0;
    std::optional<PermissionId> busy;
    enum class Video { playing, paused, broken } video = Video::playing;
};

// The build's clips in the private root, or (for a scene whose video cannot be played) a file
// the decoder refuses in their place.
void placeVideos(const QString& folder, bool broken) {
    QDir().mkpath(folder);
    for (const QString& stem : setup_videos::stems()) {
        const QString target = folder + u'/' + stem + QStringLiteral(".mp4");
        QFile::remove(target);
        if (broken) {
            QFile file(target);
            if (file.open(QIODevice::WriteOnly)) file.write("not a video\n");
        } else {
            QFile::copy(QStringLiteral(SETUP_VIDEOS_DIR) + u'/' + stem + QStringLiteral(".mp4"), target);
        }
    }
}

// Lets the shown video (if any) load: its first frame, or its failure.
void settleVideo(SetupScreen& screen, bool pause) {
    SetupMediaView* media = screen.shownMedia();
    SetupVideo* video = media != nullptr ? media->video() : nullptr;
    if (video == nullptr) return;
    QDeadlineTimer deadline(30s);
    while (video->player()->status() == SetupVideoPlayer::Status::loading && !deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    if (pause && video->player()->playing()) video->toggle();
    for (int step = 0; step < 3; ++step) QApplication::processEvents(QEventLoop::AllEvents, 50);
}

void shoot(ShotWriter& writer, const QString& screenName, const QString& variant, const Scene& scene, QSize size, const QString& prefs) {
    ScriptedPermissions service;
    service.granted = scene.granted;
    service.listed = scene.listed;
    setSetupCompletedFlag(false);
    PermissionsController controller(service, SetupPrefs(prefs));
    controller.onInit();
    controller.select(scene.selected);
    if (scene.busy) controller.act(controller.item(*scene.busy));
    setupVideoPlayerMaker() = &makeSystemVideoPlayer;
    const bool broken = scene.video == Scene::Video::broken;
    if (broken) placeVideos(app_paths::asset("assets/setup/videos"), true);
    {
        SetupScreen screen(controller);
        screen.resize(size);
        screen.show();
        for (int step = 0; step < 4; ++step) {
            ItsmAnimationClock::advance(400ms);
            QApplication::processEvents();
        }
        settleVideo(screen, scene.video == Scene::Video::paused);
        if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
        QApplication::processEvents();
        writer.widget(screenName, QString::fromLatin1(scene.state) + u'-' + variant, screen, 1.0);
    }
    controller.stopPolling();
    if (broken) placeVideos(app_paths::asset("assets/setup/videos"), false);
}

}  // namespace

SHELL_SHOTS_AREA("setup") {
    ItsmAnimationClock::setManual(true);
    // The bundle's pictures, drawn into a private root for this area.
    QTemporaryDir root;
    const QString previousRoot = app_paths::root();
    app_paths::setRoot(root.path());
    const QString setupAssets = app_paths::asset("assets/setup");
    QDir().mkpath(setupAssets);
    for (const QString& stem : setupPictureStems()) setupPicture(stem).save(setupAssets + u'/' + stem + QStringLiteral(".png"));
    placeVideos(app_paths::asset("assets/setup/videos"), false);
    const QString prefs = root.path() + QStringLiteral("/prefs");

    const std::map<PermissionId, bool> partway{{P::profile, true}, {P::systemExtension, true}};
    const std::map<PermissionId, bool> all{
        {P::profile, true}, {P::fullDiskAccess, true}, {P::systemExtension, true}, {P::certificate, true}, {P::vpnConfig, true}};
    const std::vector<Scene> scenes{
        {"first-run", {}, false, 0, std::nullopt},
        {"partway-preparing", partway, false, 1, std::nullopt},
        {"partway-busy", partway, true, 4, P::vpnConfig},
        {"extension-video-paused", {}, false, 2, std::nullopt, Scene::Video::paused},
        {"video-failed", {{P::profile, true}}, true, 1, std::nullopt, Scene::Video::broken},
        {"certificate-picture", {{P::profile, true}, {P::fullDiskAccess, true}}, true, 3, std::nullopt},
        {"all-granted", all, true, 4, std::nullopt},
    };
    for (const ShotVariant& variant : shotVariants()) {
        writer.setAppearance(variant.state);
        const QString name = QString::fromLatin1(variant.name);
        for (const Scene& scene : scenes) {
            shoot(writer, QStringLiteral("wide"), name, scene, QSize(1020, 674), prefs);
            shoot(writer, QStringLiteral("narrow"), name, scene, QSize(700, 900), prefs);
        }
    }
    // The reader's large text, light only.
    AppearanceState large = shotVariants().front().state;
    large.textScale = 1.6;
    writer.setAppearance(large);
    shoot(writer, QStringLiteral("wide"), QStringLiteral("large-text"), scenes[1], QSize(1020, 674), prefs);
    shoot(writer, QStringLiteral("narrow"), QStringLiteral("large-text"), scenes[1], QSize(700, 900), prefs);
    app_paths::setRoot(previousRoot);
}
