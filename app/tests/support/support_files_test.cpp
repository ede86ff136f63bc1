// The support files on a real locked ITSM folder: adopting picked files, fetching attachments
// from the support routes of the stand-in over TLS (resumption, verification, shared downloads),
// player copies and their modes, sweeping, trimming and pruning, and planted links.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include "SupportBackend.h"
#include "app/constants/app_paths.h"
#include "app/itsm/data/posix_secure_dir.h"
#include "app/itsm/step_chain.h"
#include "app/shell/data/support_api.h"
#include "app/shell/data/support_files.h"
#include "app/tests/itsm/itsm_http_rig.h"

namespace {

using zeph::testing::SupportBackend;
using zeph::testing::SupportRangeMode;
using Clock = std::chrono::system_clock;

QByteArray pngOf(int size, char fill = 'a') {
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    bytes += QByteArray::fromHex("0000000d49484452") + QByteArray::fromHex("0000000a0000000a");
    bytes += QByteArray(size - bytes.size(), fill);
    return bytes;
}

QByteArray mp4Of(std::int64_t size) {
    QByteArray bytes = QByteArray::fromHex("00000014") + "ftypisom" + QByteArray(4, '\0') + "mp42" + QByteArray::fromHex("00000008") +
                       "moov";
    bytes += QByteArray(static_cast<qsizetype>(size) - bytes.size(), '\0');
    return bytes;
}

void fixedBytes(unsigned char* into, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) into[i] = static_cast<unsigned char>(0xa0 + i);
}

void setAge(const QString& path, Clock::time_point modified) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
    const struct timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

mode_t modeOf(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
    return info.st_mode & 07777;
}

class SupportFilesTest : public ItsmHttpTest {
protected:
    SupportFilesTest() {
        const auto candidate = PosixFolderSpec::macUser(app_paths::userSupportDir(), app_paths::root());
        locked = PosixFolderLocker(FfiPosixOps::open()).lock(candidate, [](const QString& line) { ADD_FAILURE() << line.toStdString(); });
        makeClient();
        api.emplace(*client);
        player = root.path() + "/cache/support-videos";
        QDir().mkpath(root.path() + "/cache");
        files.emplace(locked->files(), [this] { return completedFuture([this] { return std::optional(player); }); }, fixedBytes,
                      [this] { return now; });
    }
    void SetUp() override { ASSERT_TRUE(locked); }

    QString picked(const char* name, const QByteArray& bytes) {
        const QString path = root.path() + "/" + name;
        AppTestRoot::writeFile(path, bytes);
        return path;
    }

    template <class T>
    T await(QFuture<T> future, std::exception_ptr* error = nullptr) {
        EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, 60s));
        try {
            if constexpr (std::is_void_v<T>) {
                future.waitForFinished();
            } else {
                return future.result();
            }
        } catch (...) {
            if (error) *error = std::current_exception();
        }
        if constexpr (!std::is_void_v<T>) return T{};
    }

    static QString message(const std::exception_ptr& error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    }

    SupportAttachment attach(const std::string& mime, const QByteArray& bytes) {
        return *SupportAttachment::fromJson(support.putAttachment(mime, bytes.toStdString()));
    }

    SupportFiles::Downloader downloader(const SupportAttachment& attachment) {
        return [this, attachment](std::shared_ptr<QIODevice> sink, std::int64_t from) {
            ++downloads;
            return api->download(attachment, std::move(sink), from);
        };
    }

    QString outboxDir() const { return locked->files()->directory() + "/support/outbox"; }
    QString cacheDir() const { return locked->files()->directory() + "/support/cache"; }
    QStringList namesIn(const QString& dir) const { return QDir(dir).entryList(QDir::Files | QDir::System, QDir::Name); }

    SupportBackend support{standIn};
    std::optional<SupportApi> api;
    std::unique_ptr<PosixSecureFolder> locked;
    QString player;
    Clock::time_point now = Clock::now();
    std::optional<SupportFiles> files;
    int downloads = 0;
};

TEST_F(SupportFilesTest, AdoptingCopiesACheckedFileIntoTheOutbox) {
    const QByteArray bytes = pngOf(500);
    const SupportLocalFile adopted = await(files->adopt(picked("shot.png", bytes)));
    EXPECT_EQ(adopted.localId, "a0a1a2a3a4a5a6a7");
    EXPECT_EQ(adopted.name, "shot.png");
    EXPECT_EQ(adopted.mime, SupportMime::png);
    EXPECT_EQ(adopted.size, 500);
    EXPECT_EQ(namesIn(outboxDir()), QStringList{"a0a1a2a3a4a5a6a7.png"});
    EXPECT_EQ(AppTestRoot::readFile(files->outboxFile(adopted.localId, SupportMime::png)), bytes);
    EXPECT_EQ(modeOf(outboxDir()), 0700u);
    EXPECT_EQ(modeOf(files->outboxFile(adopted.localId, SupportMime::png)), 0600u);
}

TEST_F(SupportFilesTest, AdoptingRefusesWithTheUsersWords) {
    struct Row {
        QString path;
        const char* words;
    };
    const Row rows[] = {
        {root.path() + "/clips\\today\\clip.mp4", "\u2068clip.mp4\u2069 can't be opened."},
        {picked("notes.txt", "plain words"), "notes.txt: only PNG, JPEG or WebP pictures and MP4 or WebM videos can be attached."},
        {picked("empty.png", ""), "empty.png is empty."},
    };
    for (const Row& row : rows) {
        std::exception_ptr error;
        await(files->adopt(row.path), &error);
        EXPECT_EQ(message(error), row.words);
    }
    EXPECT_TRUE(namesIn(outboxDir()).isEmpty());
}

// The picked file is read once, from the descriptor that was checked and only up to the length
// the check saw: a file swapped or grown between the check and the copy is refused as changed,
// and nothing past the checked length reaches the outbox.
TEST_F(SupportFilesTest, APickChangedBetweenItsCheckAndItsCopyIsRefused) {
    struct Row {
        const char* change;
        std::function<void(const QByteArray& path)> apply;
    };
    const Row rows[] = {
        {"a link to an endless device",
         [](const QByteArray& path) {
             ASSERT_EQ(::unlink(path.constData()), 0);
             ASSERT_EQ(::symlink("/dev/zero", path.constData()), 0);
         }},
        {"grown in place",
         [](const QByteArray& path) {
             QFile file(QFile::decodeName(path));
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write(QByteArray(4096, 'b'));
         }},
        {"another picture put in its place",
         [this](const QByteArray& path) {
             const QString other = picked("other.png", pngOf(500, 'c'));
             ASSERT_EQ(::rename(QFile::encodeName(other).constData(), path.constData()), 0);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.change);
        const QString path = picked("shot.png", pngOf(500));
        files->_afterPickChecked([&row](const QString& checked) { row.apply(QFile::encodeName(checked)); });
        std::exception_ptr error;
        await(files->adopt(path), &error);
        EXPECT_EQ(message(error), "\u2068shot.png\u2069 changed while it was being attached. Attach it again.");
        EXPECT_TRUE(namesIn(outboxDir()).isEmpty());
        QFile::remove(path);
    }
}

TEST_F(SupportFilesTest, ACacheFileOfTheRightLengthIsServedAsIs) {
    const SupportAttachment attachment = attach("image/png", pngOf(300));
    QDir().mkpath(cacheDir());
    AppTestRoot::writeFile(cacheDir() + "/" + SupportFiles::cacheName(attachment), pngOf(300, 'z'));
    const QString path = await(files->fetch(attachment, downloader(attachment)));
    EXPECT_EQ(AppTestRoot::readFile(path), pngOf(300, 'z'));
    EXPECT_EQ(downloads, 0);
}

TEST_F(SupportFilesTest, APartAsLongAsTheAttachmentIsDiscardedAndTheDownloadStartsFromZero) {
    const QByteArray bytes = pngOf(100);
    const SupportAttachment attachment = attach("image/png", bytes);
    QDir().mkpath(cacheDir());
    AppTestRoot::writeFile(cacheDir() + "/" + SupportFiles::cacheName(attachment) + ".part", QByteArray(100, 'x'));
    const QString path = await(files->fetch(attachment, downloader(attachment)));
    EXPECT_EQ(AppTestRoot::readFile(path), bytes);
    EXPECT_FALSE(standIn.requests().back().header("range"));
    EXPECT_EQ(namesIn(cacheDir()), QStringList{SupportFiles::cacheName(attachment)});
}

TEST_F(SupportFilesTest, AResumedDownloadContinuesAndARefusedRangeStartsAgain) {
    const QByteArray bytes = pngOf(5000);
    for (const SupportRangeMode mode : {SupportRangeMode::honour, SupportRangeMode::ignore}) {
        const SupportAttachment attachment = attach("image/png", bytes);
        support.setRangeMode(mode);
        QDir().mkpath(cacheDir());
        AppTestRoot::writeFile(cacheDir() + "/" + SupportFiles::cacheName(attachment) + ".part", bytes.left(1200));
        const QString path = await(files->fetch(attachment, downloader(attachment)));
        EXPECT_EQ(AppTestRoot::readFile(path), bytes);
    }
    const auto requests = standIn.requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].header("range"), "bytes=1200-");
    EXPECT_EQ(requests[1].header("range"), "bytes=1200-");
    EXPECT_FALSE(requests[2].header("range"));
}

TEST_F(SupportFilesTest, AResumedDownloadThatDoesNotVerifyIsFetchedOnceMoreThenRefused) {
    const QByteArray bytes = pngOf(2000);
    SupportAttachment attachment = attach("image/png", bytes);
    QDir().mkpath(cacheDir());
    const QString part = cacheDir() + "/" + SupportFiles::cacheName(attachment) + ".part";
    // A bad resumed head; the fresh download is whole and verifies.
    AppTestRoot::writeFile(part, QByteArray(700, 'q'));
    EXPECT_EQ(AppTestRoot::readFile(await(files->fetch(attachment, downloader(attachment)))), bytes);
    EXPECT_EQ(downloads, 2);

    // Both the resumed and the fresh download fail the digest.
    downloads = 0;
    attachment.id = QString::fromStdString(support.putAttachment("image/png", bytes.toStdString())["id"].get<std::string>());
    attachment.sha256 = QString(64, u'0');
    AppTestRoot::writeFile(cacheDir() + "/" + SupportFiles::cacheName(attachment) + ".part", bytes.left(700));
    std::exception_ptr error;
    await(files->fetch(attachment, downloader(attachment)), &error);
    EXPECT_EQ(message(error), "download did not match the attachment");
    EXPECT_EQ(downloads, 2);
    EXPECT_FALSE(QFile::exists(cacheDir() + "/" + SupportFiles::cacheName(attachment)));
}

TEST_F(SupportFilesTest, TwoFetchesOfOneAttachmentShareOneDownload) {
    const QByteArray bytes = pngOf(3000);
    const SupportAttachment attachment = attach("image/png", bytes);
    QFuture<QString> first = files->fetch(attachment, downloader(attachment));
    QFuture<QString> second = files->fetch(attachment, downloader(attachment));
    EXPECT_EQ(await(first), await(second));
    EXPECT_EQ(downloads, 1);
}

TEST_F(SupportFilesTest, AFetchAfterOneThatEndedDownloadsAgain) {
    const QByteArray bytes = pngOf(3000);
    const SupportAttachment attachment = attach("image/png", bytes);
    const QString path = await(files->fetch(attachment, downloader(attachment)));
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(AppTestRoot::readFile(await(files->fetch(attachment, downloader(attachment)))), bytes);
    EXPECT_EQ(downloads, 2);
}

TEST_F(SupportFilesTest, PlantedLinksAreNeverFollowed) {
    const QByteArray bytes = pngOf(400);
    const SupportAttachment attachment = attach("image/png", bytes);
    const QString outside = picked("outside.png", "outside");
    QDir().mkpath(cacheDir());
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(cacheDir() + "/" + SupportFiles::cacheName(attachment) + ".part").constData()), 0);
    std::exception_ptr error;
    await(files->fetch(attachment, downloader(attachment)), &error);
    EXPECT_TRUE(error);
    EXPECT_EQ(AppTestRoot::readFile(outside), "outside");

    QDir().mkpath(outboxDir());
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(outboxDir() + "/a0a1a2a3a4a5a6a7.png.part").constData()), 0);
    await(files->adopt(picked("shot.png", pngOf(300))), &error);
    EXPECT_EQ(message(error), "\u2068shot.png\u2069 can't be copied.");
    EXPECT_EQ(AppTestRoot::readFile(outside), "outside");
}

TEST_F(SupportFilesTest, PlayerCopiesAreOwnerOnlyAndTrimmedOldestFirst) {
    settings["support"]["max_player_bytes"] = 100 * 1048576;
    files.emplace(locked->files(), [this] { return completedFuture([this] { return std::optional(player); }); }, fixedBytes,
                  [this] { return now; });
    QDir().mkpath(player);
    ::chmod(QFile::encodeName(player).constData(), 0700);
    const auto sized = [&](const QString& name, std::int64_t mb, int minutesAgo) {
        const QString path = player + "/" + name;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.resize(mb * 1048576);
        file.close();
        setAge(path, Clock::now() - std::chrono::minutes(minutesAgo));
    };
    sized("support-old.mp4", 60, 30);
    sized("support-mid.mp4", 50, 20);
    const QByteArray video = mp4Of(40LL * 1048576);
    const SupportAttachment attachment = *SupportAttachment::fromJson(Json{{"id", "0b6a1c2e-3d4f-4a5b-8c6d-7e8f90a1b2c3"},
                                                                           {"mime", "video/mp4"},
                                                                           {"kind", "video"},
                                                                           {"size", video.size()},
                                                                           {"sha256", std::string(64, 'a')}});
    const QString cached = picked("cached.mp4", video);
    const auto copy = await(files->playerCopy(attachment, cached));
    ASSERT_TRUE(copy);
    EXPECT_EQ(*copy, player + "/support-0b6a1c2e-3d4f-4a5b-8c6d-7e8f90a1b2c3.mp4");
    EXPECT_EQ(namesIn(player), (QStringList{"support-0b6a1c2e-3d4f-4a5b-8c6d-7e8f90a1b2c3.mp4", "support-mid.mp4"}));
    EXPECT_EQ(modeOf(*copy), 0600u);

    QDir(player).removeRecursively();
    EXPECT_TRUE(await(files->playerCopy(attachment, cached)));
    EXPECT_EQ(modeOf(player), 0700u);
}

TEST_F(SupportFilesTest, SweepKeepsAPartExactly48HoursOldAndDeletesACopyExactly120MinutesOld) {
    QDir().mkpath(cacheDir());
    QDir().mkpath(outboxDir());
    QDir().mkpath(player);
    const auto placed = [&](const QString& path, Clock::time_point modified) {
        AppTestRoot::writeFile(path, "x");
        setAge(path, modified);
    };
    const auto whole = std::chrono::floor<std::chrono::seconds>(now);
    now = whole;
    placed(cacheDir() + "/kept.png.part", whole - std::chrono::hours(48));
    placed(outboxDir() + "/gone.png.part", whole - std::chrono::hours(48) - std::chrono::seconds(1));
    placed(player + "/support-a.mp4", whole - std::chrono::minutes(120));
    placed(player + "/support-b.mp4", whole - std::chrono::minutes(119));
    placed(player + "/other.mp4", whole - std::chrono::hours(10));
    await(files->sweep());
    EXPECT_EQ(namesIn(cacheDir()), QStringList{"kept.png.part"});
    EXPECT_TRUE(namesIn(outboxDir()).isEmpty());
    EXPECT_EQ(namesIn(player), (QStringList{"other.mp4", "support-b.mp4"}));
}

TEST_F(SupportFilesTest, PruningDeletesOnlyTheOrphan) {
    QDir().mkpath(outboxDir());
    for (const char* name : {"1111111111111111.png", "1111111111111111.png.part", "2222222222222222.mp4"}) {
        AppTestRoot::writeFile(outboxDir() + "/" + name, "x");
    }
    files->pruneOutbox({QStringLiteral("1111111111111111")});
    EXPECT_EQ(namesIn(outboxDir()), (QStringList{"1111111111111111.png", "1111111111111111.png.part"}));
    files->removeOutbox(QStringLiteral("1111111111111111"), SupportMime::png);
    files->removeOutbox(QStringLiteral("1111111111111111"), SupportMime::png);
    EXPECT_EQ(namesIn(outboxDir()), QStringList{"1111111111111111.png.part"});
}

}  // namespace
