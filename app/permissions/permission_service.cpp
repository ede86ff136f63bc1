/*
 * Finds out whether each permission is in place and starts the step that leads to it. Ids are
 * routed to the system probe, the native permissions channel, the certificate installer or the
 * daemon's status file, and the differing answers are reduced to a bool, a status word or an error
 * text. Starting a step does not mean it was granted, so callers have to check again afterwards.
 */
#include "app/permissions/permission_service.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

#include "app/cert/certificate_installer.h"
#include "app/constants/app_paths.h"
#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/permissions/permission_probe.h"
#include "app/process/tick_source.h"
#include "app/service/app_error.h"
#include "app/service/describe_error.h"
#include "app/service/varn_ipc.h"
#include "paths/ZephPaths.h"

namespace {

const MethodChannel& permissionsChannel() {
    static const MethodChannel channel(channel_names::kPermissions);
    return channel;
}

// A native call whose answer and failure are not wanted.
void fireAndForget(const QString& method) {
    permissionsChannel().invoke(method, {}, [](const MethodReply&) {});
}

// The platform installer's answer; false when asking fails.
void checkCertificateInstalled(PermissionService::BoolDone done) {
    // The callback holds the installer so that it lives until its answer arrives. A failure to get
    // or ask it counts as not installed.
    try {
        const std::shared_ptr<CertificateInstaller> installer = InstallCAFactory::getInstaller();
        installer->isInstalled([installer, done](bool installed) { done(installed); });
    } catch (const std::exception&) {
        done(false);
    }
}

}  // namespace

PermissionService& PermissionService::instance() {
    static PermissionService service;
    return service;
}

void PermissionService::check(PermissionId id, BoolDone done) {
    switch (id) {
        case PermissionId::profile: permissionProbe().profileInstalled(std::move(done)); return;
        case PermissionId::fullDiskAccess: {
            bool granted = false;
            // Only the file read sits inside the try block; `done` runs after it, so an exception
            // from the callback is not mistaken for a failed read and answered twice.
            try {
                granted = isFullDiskAccessGranted();
            } catch (const std::exception&) {
                granted = false;
            }
            done(granted);
            return;
        }
        case PermissionId::systemExtension: isSystemExtensionEnabled(std::move(done)); return;
        case PermissionId::certificate: checkCertificateInstalled(std::move(done)); return;
        case PermissionId::vpnConfig: isVpnConfigured(std::move(done)); return;
    }
    // Reached only by a value outside the enum; it still answers, because a caller that chains its
    // checks would otherwise wait for good.
    done(false);
}

void PermissionService::systemExtensionStatus(TextDone done) {
    permissionsChannel().invoke(QStringLiteral("checkSystemExtension"), {}, [done = std::move(done)](const MethodReply& reply) {
        // An error reply or a value that is not a string becomes "unknown", which
        // isSystemExtensionEnabled then reads as not enabled.
        const bool answered = reply.kind == MethodReply::Kind::Value && reply.value.typeId() == QMetaType::QString;
        done(answered ? reply.value.toString() : QStringLiteral("unknown"));
    });
}

void PermissionService::isSystemExtensionEnabled(BoolDone done) {
    systemExtensionStatus([done = std::move(done)](const QString& status) { done(status == u"enabled"); });
}

void PermissionService::isVpnConfigured(BoolDone done) {
    permissionsChannel().invoke(QStringLiteral("checkVpnConfig"), {}, [done = std::move(done)](const MethodReply& reply) {
        // The type is tested first because QVariant would also convert numbers and strings to a
        // bool; only a real true counts.
        done(reply.kind == MethodReply::Kind::Value && reply.value.typeId() == QMetaType::Bool && reply.value.toBool());
    });
}

void PermissionService::isListedForFullDiskAccess(BoolDone done) {
    done(QFileInfo::exists(app_paths::resolve(zeph::paths::kFdaStatusFile)));
}

void PermissionService::request(PermissionId id, ActionDone done) {
    switch (id) {
        case PermissionId::profile: permissionProbe().open(kProvisioningProfile, std::move(done)); return;
        case PermissionId::fullDiskAccess: permissionProbe().open(kFullDiskAccessSettings, std::move(done)); return;
        case PermissionId::systemExtension:
            // Neither call reports back, so the empty error given below means only that both were
            // sent.
            activateSystemExtension();
            openSystemExtensionSettings();
            break;
        case PermissionId::certificate:
            // Answers once the certificate check is through, but drops both its result and the
            // failure text; callers who need them use requestCertificate directly.
            requestCertificate([done](bool, const QString&) { done(std::nullopt); });
            return;
        case PermissionId::vpnConfig: fireAndForget(QStringLiteral("provisionVpnConfig")); break;
    }
    done(std::nullopt);
}

void PermissionService::activateSystemExtension() { fireAndForget(QStringLiteral("activateSystemExtension")); }
void PermissionService::openSystemExtensionSettings() { fireAndForget(QStringLiteral("openSystemExtensionSettings")); }
void PermissionService::showMainWindow() { fireAndForget(QStringLiteral("showMainWindow")); }

void PermissionService::requestCertificate(CertificateDone done) {
    // Whichever comes first, the daemon's answer or the limit, settles the request.
    struct Attempt {
        bool settled = false;
        std::unique_ptr<PeriodicTimer> limit;
        CertificateDone done;
        void settle(const QString& why) {
            // The limit and the daemon can both arrive here; the flag lets `done` be called once
            // only.
            if (settled) return;
            settled = true;
            // The check runs after failures too, so `installed` can be true while `why` holds a
            // timeout text. The copy of `done` keeps the answer independent of the attempt's
            // lifetime.
            checkCertificateInstalled([done = done, why](bool installed) { done(installed, why); });
        }
    };
    auto attempt = std::make_shared<Attempt>();
    attempt->done = std::move(done);
    // The attempt owns this timer, so a strong pointer here would form a cycle and keep both
    // alive. The timer is periodic, but ticks after the first find the attempt settled and do
    // nothing.
    attempt->limit = tickSource().every(kCertificateRequestLimit, [weak = std::weak_ptr<Attempt>(attempt)] {
        if (const auto pending = weak.lock()) pending->settle(kCertificateTimeout);
    });
    // This callback is what keeps the attempt, and with it the timer, alive while the daemon has
    // not answered. An answer after the limit is ignored.
    VarnIpc::installCA([attempt](IpcOutcome<bool> outcome) {
        if (attempt->settled) return;
        attempt->limit.reset();
        attempt->settle(outcome.error ? describeError(*outcome.error) : QString());
    });
}

bool PermissionService::isFullDiskAccessGranted() {
    const QString place = app_paths::resolve(zeph::paths::kFdaStatusFile);
    if (!QFileInfo::exists(place)) return false;
    QFile file(place);
    if (!QFileInfo(place).isFile() || !file.open(QIODevice::ReadOnly)) {
        throw AppError(AppErrorKind::FileSystem, QStringLiteral("cannot read %1: %2").arg(place, file.errorString()));
    }
    // The file holds one word; a longer one is not the daemon's.
    const QByteArray text = file.read(64);
    // Trimming lets "1" followed by a newline count as granted; "0" and an empty file do not.
    return QString::fromUtf8(text).trimmed().startsWith(u'1');
}
