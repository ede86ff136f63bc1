// The "setup" area: the first-run setup screen wide (side by side) and narrow (stacked), at first
// run, part-way (granted, locked and preparing rows), with a button busy, on the video rows with
// a paused video and with a video that cannot be played, all granted, and at a large text size;
// under each appearance (the screen keeps its own light palette).

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTemporaryDir>

#include <map>

#include "app/assets/setup_pictures.h"
#include "app/constants/app_paths.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/permissions/permission_service.h"
#include "app/permissions/permissions_controller.h"
#include "app/permissions/setup_completed_flag.h"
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

// A paused video showing one drawn frame.
class StillVideo final : public SetupVideoPlayer {
public:
    void open(const QString&) override {
        frame_ = QImage(640, 400, QImage::Format_ARGB32_Premultiplied);
        frame_.fill(QColor(0xec, 0xee, 0xf2));
        QPainter painter(&frame_);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(QRectF(0, 0, 640, 36), QColor(0xd9, 0xdd, 0xe4));
        painter.fillRect(QRectF(0, 36, 170, 364), QColor(0xe2, 0xe5, 0xeb));
        painter.setBrush(QColor(0x34, 0xc7, 0x59));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(520, 110, 56, 32), 16, 16);
        painter.setBrush(Qt::white);
        painter.drawEllipse(QRectF(546, 112, 28, 28));
        painter.setPen(QColor(0x16, 0x1b, 0x26));
        QFont font;
        font.setPixelSize(20);
        painter.setFont(font);
        painter.drawText(QRectF(200, 110, 300, 32), Qt::AlignVCenter, QStringLiteral("Varn Secure Access"));
    }
    void play() override { playing_ = true; }
    void pause() override { playing_ = false; }
    bool playing() const override { return playing_; }
    Status status() const override { return Status::ready; }
    QImage frame() const override { return frame_; }
    QSize naturalSize() const override { return frame_.size(); }

private:
    QImage frame_;
    bool playing_ = false;
};

struct Scene {
    const char* state;
    std::map<PermissionId, bool> granted;
    bool listed = false;
    int selected = 0;
    std::optional<PermissionId> busy;
    bool stillVideo = false;
};

void shoot(ShotWriter& writer, const QString& screenName, const QString& variant, const Scene& scene, QSize size, const QString& prefs) {
    ScriptedPermissions service;
    service.granted = scene.granted;
    service.listed = scene.listed;
    setSetupCompletedFlag(false);
    PermissionsController controller(service, SetupPrefs(prefs));
    controller.onInit();
    controller.select(scene.selected);
    if (scene.busy) controller.act(controller.item(*scene.busy));
    if (scene.stillVideo) {
        setupVideoPlayerMaker() = [] { return std::make_unique<StillVideo>(); };
    } else {
        setupVideoPlayerMaker() = &makeSystemVideoPlayer;
    }
    {
        SetupScreen screen(controller);
        screen.resize(size);
        screen.show();
        for (int step = 0; step < 4; ++step) {
            ItsmAnimationClock::advance(400ms);
            QApplication::processEvents();
        }
        if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
        QApplication::processEvents();
        writer.widget(screenName, QString::fromLatin1(scene.state) + u'-' + variant, screen, 1.0);
    }
    controller.stopPolling();
    setupVideoPlayerMaker() = &makeSystemVideoPlayer;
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
    const QString prefs = root.path() + QStringLiteral("/prefs");

    const std::map<PermissionId, bool> partway{{P::profile, true}, {P::systemExtension, true}};
    const std::map<PermissionId, bool> all{
        {P::profile, true}, {P::fullDiskAccess, true}, {P::systemExtension, true}, {P::certificate, true}, {P::vpnConfig, true}};
    const std::vector<Scene> scenes{
        {"first-run", {}, false, 0, std::nullopt, false},
        {"partway-preparing", partway, false, 1, std::nullopt, false},
        {"partway-busy", partway, true, 4, P::vpnConfig, false},
        {"extension-video-paused", {}, false, 2, std::nullopt, true},
        {"video-failed", {{P::profile, true}}, true, 1, std::nullopt, false},
        {"certificate-picture", {{P::profile, true}, {P::fullDiskAccess, true}}, true, 3, std::nullopt, false},
        {"all-granted", all, true, 4, std::nullopt, false},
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
