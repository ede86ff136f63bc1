// A second app instance for the folder tests, in the VARN_ROOT and HOME it is given:
//   hold-lock  locks the folder and its instance lock, says "locked" and waits to be killed;
//   rewrite    locks the folder and rewrites "state.json" whole, over and over, saying "started"
//              after the first write; each content names its own length, so a torn file shows.
//   store      locks the folder and takes its instance lock as the app does (saying "refused" and
//              ending when it is held), loads the ITSM store and changes, marks dirty and flushes
//              its state over and over, saying "started" after the first write. Round r adds the
//              report "e-<pid>-<r>".
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstring>
#include <memory>

#include "app/itsm/data/itsm_store.h"
#include "app/itsm/data/posix_secure_dir.h"

namespace {

void say(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// "<length>:" then filler up to that length; lengths vary so writes take several calls.
QByteArray content(int round) {
    const int length = 1000 + (round * 7919) % 300000;
    QByteArray bytes = QByteArray::number(length) + ':';
    bytes.append(length - bytes.size(), static_cast<char>('a' + round % 26));
    return bytes;
}

template <class Future>
void turnUntilFinished(const Future& future) {
    while (!future.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Records of varying size, so that the writes vary in length and take several calls.
void change(ItsmState& state, int round) {
    CampaignRecord record;
    record.id = QStringLiteral("c-%1").arg(round % 40);
    record.renderSpec = jsonRead::Json{{"body", std::string(static_cast<std::size_t>(500 + (round * 7919) % 20000), 'a')}};
    record.receivedAt = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    state.campaigns.put(std::move(record));
    OutboxEntry entry;
    entry.eventId = QStringLiteral("e-%1-%2").arg(::getpid()).arg(round);  // unique across runs
    entry.campaignId = QStringLiteral("c-%1").arg(round % 40);
    entry.occurredAt = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    state.outbox.push_back(std::move(entry));
}

int runStore(const std::shared_ptr<ItsmFolder>& files, const QString& directory) {
    ItsmStore store(directory, files, [](const std::exception_ptr&) { say("write failed"); });
    const QFuture<ItsmLoadReport> loading = store.load();
    turnUntilFinished(loading);
    if (loading.result().quarantinedTo) say("moved aside");
    for (int round = 0;; ++round) {
        change(store.state(), round);
        store.markDirty();
        const QFuture<void> written = store.flush();
        turnUntilFinished(written);
        if (round == 0) say("started");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    QCoreApplication app(argc, argv);
    const std::shared_ptr<SecureFolder> folder = PosixSecureDir::mac().open([](const QString& line) {
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    }).result();
    if (!folder) {
        say("no folder");
        return 3;
    }
    if (std::strcmp(argv[1], "hold-lock") == 0) {
        QString why;
        const std::shared_ptr<ItsmHeldLock> lock = folder->tryLockInstance(why).result();
        if (!lock) {
            say("refused");
            return 4;
        }
        say("locked");
        while (true) ::pause();
    }
    if (std::strcmp(argv[1], "rewrite") == 0) {
        const std::shared_ptr<ItsmFolder> files = folder->files();
        for (int round = 0;; ++round) {
            files->writeAtomic(QStringLiteral("state.json"), content(round)).waitForFinished();
            if (round == 0) say("started");
        }
    }
    if (std::strcmp(argv[1], "store") == 0) {
        QString why;
        const std::shared_ptr<ItsmHeldLock> lock = folder->tryLockInstance(why).result();
        if (!lock) {
            say("refused");
            return 4;
        }
        const std::shared_ptr<ItsmFolder> files = folder->files();
        return runStore(files, folder->directory());
    }
    return 2;
}
