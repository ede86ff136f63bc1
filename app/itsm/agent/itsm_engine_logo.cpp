// The organisation's logo for the trust frame of the cards: held in memory only once its bytes
// match the digest the feed names, cached as "logo-<sha256>.img" in the ITSM folder, older
// copies removed once a new one is in place. A logo that cannot be verified is never shown.

#include <memory>

#include "app/config/itsm_config.h"
#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/data/campaign_api.h"
#include "app/itsm/data/itsm_folder.h"
#include "app/itsm/itsm_warn.h"
#include "app/itsm/step_chain.h"
#include "app/service/app_error.h"
#include "app/service/describe_error.h"
#include "app/service/stack_trace.h"

namespace {

// The branding is read afresh from the store on each call, so holdLogo can ask again after a fetch
// and learn whether the feed has moved on. None stands both for absent branding and for a logo
// entry that logoOf turns down.
std::optional<LogoRef> logoOfState(const ItsmEngine& engine) {
    const std::optional<jsonRead::Json>& branding = engine.store().state().branding;
    return branding ? FeedSnapshot::logoOf(*branding) : std::nullopt;
}

// A refusal of the folder or a file-system failure: expected, logged as information.
bool isFolderFailure(const std::exception_ptr& error) {
    try {
        // The kind of a stored exception can be read only by throwing it again and catching it by
        // type.
        std::rethrow_exception(error);
    } catch (const AppError& failure) {
        return failure.kind() == AppErrorKind::ItsmFileRefused || failure.kind() == AppErrorKind::FileSystem;
    } catch (...) {
        return false;
    }
}

// The cached file's bytes when it exists, the folder trusts it and they match the digest; none
// otherwise. A file over the logo cap is corrupt, not a failure of the folder.
std::optional<QByteArray> verifiedCache(ItsmFolder& folder, const QString& name, const QString& sha256, bool& cached) {
    // `cached` reports that a trusted file of this name exists, not that its content matches. It
    // is set before the read, so a corrupt or oversized file gives true together with no bytes,
    // and callers must look at both answers.
    cached = folder.exists(name).result() && folder.trusts(name);
    if (!cached) return std::nullopt;
    QByteArray bytes;
    try {
        bytes = folder.readBytes(name, ItsmConfig::feedMaxLogoBytes()).result();
    } catch (const AppError& failure) {
        // A Format error is taken as a bad file and answered with none. Other kinds go up to the
        // caller, where isFolderFailure decides how loudly they are logged.
        if (failure.kind() != AppErrorKind::Format) throw;
        return std::nullopt;
    }
    if (!CampaignApi::logoMatches(bytes, sha256)) return std::nullopt;
    return bytes;
}

// Steps 5 to 8 of a refresh, with verified bytes in hand.
QFuture<void> holdLogo(ItsmEngine& engine, const LogoRef& ref, const QByteArray& bytes, bool cached) {
    // Another refresh already holds it, or the feed moved on while this one fetched.
    if (engine._logoSha == ref.sha256 || logoOfState(engine) != ref) return completedFuture([] {});
    ItsmFolder& folder = *engine.store().files();
    // Both paths below share this step. It copies the reference and the bytes because after a
    // cache write it runs when the arguments of this call are gone.
    const auto use = [&engine, ref, bytes] {
        engine._logo = bytes;
        // The bytes and their digest change together; the digest is what later refreshes compare
        // to decide that nothing needs doing.
        engine._logoSha = ref.sha256;
        QString why;
        // Old copies go after the new logo is held, and a failed removal is logged without giving
        // up the new logo.
        if (!engine._deleteOtherLogos(ref.sha256, why)) {
            engine.log.info(QStringLiteral("ITSM: old logos not removed (tried again on the next logo change): %1").arg(why));
        }
        engine.notify();
    };
    if (cached) return completedFuture(use);
    // The reason is shared because _writeLogoCache fills it in after this function has returned.
    auto why = std::make_shared<QString>();
    QFuture<bool> written = engine._writeLogoCache(folder, ItsmEngine::_logoName(ref.sha256), bytes, why);
    return written.then(&engine, [&engine, why, use](bool ok) {
        // On a failed write the logo held so far stays, and so does its digest, which lets the
        // next refresh try this one again.
        if (!ok) {
            engine.log.info(QStringLiteral("ITSM: logo cache not writable: %1").arg(*why));
            return;
        }
        use();
    });
}

QFuture<void> refreshLogo(ItsmEngine& engine) {
    const std::optional<LogoRef> ref = logoOfState(engine);
    if (!ref) {
        // The feed no longer names a usable logo. Listeners are told only if one was actually
        // held, and the cached files stay on disk.
        if (engine._logo) {
            engine._logo.reset();
            engine._logoSha.reset();
            engine.notify();
        }
        return completedFuture([] {});
    }
    if (engine._logoSha == ref->sha256 || engine._switchedOff()) return completedFuture([] {});

    bool cached = false;
    // This can throw before there is a future to carry the failure; _refreshLogo catches that
    // case.
    const std::optional<QByteArray> kept = verifiedCache(*engine.store().files(), ItsmEngine::_logoName(ref->sha256), ref->sha256, cached);
    if (kept) return holdLogo(engine, *ref, *kept, cached);

    // The continuation itself returns a future, so unwrap() flattens the two and the caller also
    // waits for the cache write. The reference is copied because the local optional ends with this
    // call.
    return engine.api().fetchLogo(*ref).then(&engine, [&engine, ref = *ref, cached](const std::optional<QByteArray>& fetched) {
        if (!fetched) {
            engine.log.warn(QStringLiteral("ITSM: logo failed its sha256 check; showing initials"));
            return completedFuture([] {});
        }
        return holdLogo(engine, ref, *fetched, cached);
    }).unwrap();
}

}  // namespace

// A missing or wrongly typed field makes the whole entry count as no logo, so callers get either a
// complete reference or none.
std::optional<LogoRef> FeedSnapshot::logoOf(const jsonRead::Json& branding) {
    if (!branding.is_object()) return std::nullopt;
    const auto logo = branding.find("logo");
    if (logo == branding.end() || !logo->is_object()) return std::nullopt;
    const auto url = logo->find("url");
    const auto sha = logo->find("sha256");
    if (url == logo->end() || !url->is_string() || sha == logo->end() || !sha->is_string()) return std::nullopt;
    const QString address = QString::fromStdString(url->get<std::string>()).trimmed();
    // Lower case gives one spelling per digest, so "AB12..." and "ab12..." compare equal and lead
    // to the same cache file.
    const QString digest = QString::fromStdString(sha->get<std::string>()).trimmed().toLower();
    // A SHA-256 digest is 32 bytes, which makes 64 hexadecimal digits.
    if (address.isEmpty() || digest.size() != 64) return std::nullopt;
    for (const QChar c : digest) {
        // The digest becomes part of a file name, so this check also keeps path separators and
        // dots out of that name.
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return std::nullopt;
    }
    return LogoRef{address, digest};
}

// _deleteOtherLogos recognises cache files by this prefix and suffix; change them together.
QString ItsmEngine::_logoName(const QString& sha256) { return QStringLiteral("logo-%1.img").arg(sha256); }

QFuture<void> ItsmEngine::_loadCachedLogo() {
    return completedFuture([this] {
        const std::optional<LogoRef> ref = logoOfState(*this);
        if (!ref) return;
        try {
            bool cached = false;
            const std::optional<QByteArray> kept = verifiedCache(*store_.files(), _logoName(ref->sha256), ref->sha256, cached);
            if (kept) {
                _logo = *kept;
                _logoSha = ref->sha256;
            }
            // A trusted file that does not match is left as it is; the next refresh fetches.
            if (!cached) _refreshLogo();
        } catch (...) {
            // Trouble with the folder is logged and loading goes on without a logo; anything else
            // is passed on to the caller.
            if (!isFolderFailure(std::current_exception())) throw;
            log.info(QStringLiteral("ITSM: cached logo not read: %1").arg(describeError(std::current_exception())));
        }
    });
}

void ItsmEngine::_refreshLogo() {
    QFuture<void> refresh;
    try {
        refresh = refreshLogo(*this);
    } catch (...) {
        // A throw on the way to the future is turned into a failed future, so one handler below
        // deals with both kinds of failure.
        refresh = failedFuture<void>(std::current_exception());
    }
    whenFinished(this, refresh, [this, refresh] {
        try {
            // waitForFinished() rethrows what the future holds. It is not a const method, hence
            // the copy of the captured future.
            QFuture<void>(refresh).waitForFinished();
        } catch (const ItsmHttpException& failure) {
            log.info(QStringLiteral("ITSM: logo not fetched (%1: %2)")
                         .arg(itsmHttpFailureName(failure.kind()), oneLogLine(failure.message())));
        } catch (...) {
            if (isFolderFailure(std::current_exception())) {
                log.info(QStringLiteral("ITSM: logo cache not read: %1").arg(describeError(std::current_exception())));
            } else {
                reportFailure(QStringLiteral("ITSM: logo refresh failed"), std::current_exception(), StackTrace::here(),
                              log.warn);
            }
        }
    });
}

bool ItsmEngine::_deleteOtherLogos(const QString& sha256, QString& why) {
    const QString keep = _logoName(sha256);
    try {
        ItsmFolder& folder = *store_.files();
        for (const QString& name : folder.listFiles()) {
            if (name == keep || !name.startsWith(QStringLiteral("logo-"))) continue;
            // Temporary names are removed too, even the one belonging to the digest being kept,
            // since only the exact final name is spared.
            if (!name.endsWith(QStringLiteral(".img")) && !name.endsWith(QStringLiteral(".img.tmp"))) continue;
            folder.deleteSync(name);
        }
        return true;
    } catch (...) {
        // The first failure ends the sweep; files deleted before it stay deleted.
        why = describeError(std::current_exception());
        return false;
    }
}

QFuture<bool> ItsmEngine::_writeLogoCache(ItsmFolder& folder, const QString& name, const QByteArray& bytes,
                                          std::shared_ptr<QString> why) {
    QFuture<void> written;
    try {
        written = folder.writeAtomic(name, bytes);
    } catch (...) {
        written = failedFuture<void>(std::current_exception());
    }
    auto answer = std::make_shared<QPromise<bool>>();
    answer->start();
    QFuture<bool> result = answer->future();
    whenFinished(this, written, [written, why, answer] {
        bool ok = true;
        try {
            QFuture<void>(written).waitForFinished();
        } catch (...) {
            ok = false;
            // The reason is stored before the result is published, so whoever receives false can
            // read it. The write's exception ends here and does not reach the returned future.
            if (why) *why = describeError(std::current_exception());
        }
        answer->addResult(ok);
        answer->finish();
    });
    return result;
}
