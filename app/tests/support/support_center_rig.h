#pragma once
// The support centre's test rig: a real locked ITSM folder with its support files, the support
// routes of the stand-in over TLS, the centre's slot in memory, timers fired by hand and a
// clock the test sets, and helpers that write tickets, pages and stored records.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include <array>

#include "SupportBackend.h"
#include "app/constants/app_paths.h"
#include "app/itsm/data/posix_secure_dir.h"
#include "app/shell/data/support_center.h"
#include "app/shell/data/support_files.h"
#include "app/tests/itsm/itsm_http_rig.h"

namespace supportRig {

using zeph::testing::SupportBackend;
using zeph::testing::SupportRoute;
using Instant = SupportInstant;
using std::chrono::milliseconds;

inline constexpr const char* kRef1 = "0b7d2c1e-1111-4aaa-8bbb-000000000001";
inline constexpr const char* kRef2 = "0b7d2c1e-2222-4aaa-8bbb-000000000002";
inline constexpr const char* kRef3 = "0b7d2c1e-3333-4aaa-8bbb-000000000003";
inline constexpr const char* kSha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
inline constexpr const char* kAttachmentId = "5d0f7a4e-4444-4aaa-8bbb-000000000004";

inline Instant at(const char* text) { return *jsonRead::parseDateTime(text); }

// Timers the test fires by hand.
class HandTimers {
public:
    struct Armed {
        milliseconds after;
        std::function<void()> fire;
        bool live = true;
    };

    SupportTimerFactory factory() {
        return [this](milliseconds after, std::function<void()> fire) -> std::unique_ptr<SupportTimer> {
            auto armed = std::make_shared<Armed>(Armed{after, std::move(fire)});
            all.push_back(armed);
            return std::make_unique<Handle>(armed);
        };
    }
    // The live timers of that delay.
    std::vector<std::shared_ptr<Armed>> live(milliseconds after) const {
        std::vector<std::shared_ptr<Armed>> found;
        for (const auto& armed : all) {
            if (armed->live && armed->after == after) found.push_back(armed);
        }
        return found;
    }
    static void fire(const std::shared_ptr<Armed>& armed) {
        ASSERT_TRUE(armed->live);
        armed->live = false;
        auto fire = armed->fire;
        fire();
    }
    std::vector<std::shared_ptr<Armed>> all;

private:
    class Handle final : public SupportTimer {
    public:
        explicit Handle(std::shared_ptr<Armed> armed) : armed_(std::move(armed)) {}
        ~Handle() override { cancel(); }
        void cancel() override { armed_->live = false; }

    private:
        std::shared_ptr<Armed> armed_;
    };
};

inline Json message(std::int64_t id, const char* authorType, std::optional<std::string> author, std::optional<std::string> body,
             int attachments = 0) {
    Json entry{{"id", id}, {"kind", "reply"}, {"author_type", authorType}, {"created_at", "2026-03-01T10:00:00.000Z"}};
    if (author) entry["author_name"] = *author;
    if (body) entry["body"] = *body;
    Json files = Json::array();
    for (int n = 0; n < attachments; ++n) {
        files.push_back({{"id", kAttachmentId}, {"kind", "image"}, {"mime", "image/png"}, {"size", 100 + n}, {"sha256", kSha}});
    }
    entry["attachments"] = files;
    return entry;
}

inline Json statusChange(std::int64_t id, const char* to) {
    return {{"id", id}, {"kind", "status"}, {"status_to", to}, {"created_at", "2026-03-01T10:00:00.000Z"}};
}

inline Json ticketJson(const std::string& id, std::int64_t rev, Json messages = Json::array(), const std::string& subject = "Printer") {
    return {{"id", id},
            {"category", "laptop"},
            {"subject", subject},
            {"description", "It jams."},
            {"rev", rev},
            {"created_at", "2026-03-01T09:00:00.000Z"},
            {"updated_at", "2026-03-01T09:00:00.000Z"},
            {"message_count", messages.size()},
            {"messages_truncated", false},
            {"messages", messages},
            {"status", "open"}};
}

inline Reply page(std::int64_t rev, std::vector<Json> tickets, bool reset = false, bool more = false) {
    return Reply::json(200, Json{{"support_rev", rev}, {"reset", reset}, {"has_more", more}, {"tickets", tickets}}.dump());
}

inline Json fileJson(const char* localId, const char* mime = "image/png", std::int64_t size = 120) {
    return {{"local_id", localId}, {"name", "shot.png"}, {"mime", mime}, {"size", size}};
}

class SupportCenterTest : public ItsmHttpTest {
protected:
    SupportCenterTest() {
        const auto candidate = PosixFolderSpec::macUser(app_paths::userSupportDir(), app_paths::root());
        locked = PosixFolderLocker(FfiPosixOps::open()).lock(candidate, [](const QString& line) { ADD_FAILURE() << line.toStdString(); });
        makeClient();
        api.emplace(*client);
        if (locked) files.emplace(locked->files(), [] { return completedFuture([] { return std::optional<QString>(); }); });
    }
    ~SupportCenterTest() override {
        if (center) center->dispose();
        center.reset();
    }
    void SetUp() override { ASSERT_TRUE(locked); }

    SupportCenter& make() {
        if (center) center->dispose();
        center.reset();
        _SupportStore store([this] { return stored; }, [this](Json object) { stored = std::move(object), ++writes; },
                            [this] { return flush ? flush() : completedFuture([] {}); });
        SupportCenter::Options options;
        options.timers = timers.factory();
        options.clock = [this] { return now; };
        options.log = [this](const QString& line) { log << line; };
        options.warn = [this](const QString& line) { warnings << line; };
        options.stateBudget = stateBudget;
        center = std::make_unique<SupportCenter>(
            *api, *files, [this](const QString& id) { return id == onScreen; },
            [this](const SupportNotice& notice) { notices.push_back(notice); }, std::move(store), std::move(options));
        return *center;
    }

    void list() {
        QFuture<void> done = center->refresh();
        ASSERT_TRUE(waitUntil([&] { return done.isFinished(); }, 30s));
    }

    std::vector<QString> ids() const {
        std::vector<QString> listed;
        for (const SupportTicket& ticket : center->tickets()) listed.push_back(ticket.id);
        std::sort(listed.begin(), listed.end());
        return listed;
    }

    QString outboxDir() const { return locked->files()->directory() + "/support/outbox"; }

    SupportBackend support{standIn};
    std::optional<SupportApi> api;
    std::unique_ptr<PosixSecureFolder> locked;
    std::optional<SupportFiles> files;
    std::optional<Json> stored;
    int writes = 0;
    std::function<QFuture<void>()> flush;  // finished at once unless set
    HandTimers timers;
    Instant now = at("2026-03-10T12:00:00.000Z");
    QString onScreen;
    std::vector<SupportNotice> notices;
    QStringList log;
    QStringList warnings;
    std::optional<std::size_t> stateBudget;  // the centre's own unless set
    std::unique_ptr<SupportCenter> center;
};

}  // namespace supportRig
