// The setup screen's video on the real player (Qt Multimedia) over the clips this build encodes,
// offscreen: a clip plays, loops and is painted by the widget; files that cannot be played show
// the crossed-out camera; the clips themselves are silent and as long as they were drawn.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QMediaPlayer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWidget>

#include <functional>

#include "app/assets/setup_videos.h"
#include "app/permissions/setup_video.h"

using namespace std::chrono_literals;

namespace {

const QString kVideos = QStringLiteral(SETUP_VIDEOS_DIR);

// Runs the event loop until `done` holds; false when a minute passed first.
bool waitFor(const std::function<bool()>& done) {
    QDeadlineTimer deadline(60s);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(10);
    }
    return true;
}

bool near(QColor a, QColor b) {
    const int tolerance = 14;  // the encoder's colour conversion shifts flat colours a little
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

class SetupVideoPlayerTest : public ::testing::Test {
protected:
    SetupVideoPlayerTest() { setupVideoPlayerMaker() = &makeSystemVideoPlayer; }
};

TEST_F(SetupVideoPlayerTest, AClipPlaysLoopingAndTheWidgetPaintsItsFrames) {
    SetupVideo video(kVideos + QStringLiteral("/full_disk_access.mp4"));
    video.resize(setup_videos::kFrameSize / 2);
    video.show();
    ASSERT_TRUE(waitFor([&] { return video.player()->status() != SetupVideoPlayer::Status::loading; }));
    ASSERT_EQ(video.player()->status(), SetupVideoPlayer::Status::ready);
    EXPECT_FALSE(video.showsFailure());
    EXPECT_TRUE(video.player()->playing());
    EXPECT_FALSE(video.showsPlayButton());
    EXPECT_EQ(video.player()->naturalSize(), setup_videos::kFrameSize);
    EXPECT_EQ(video.aspect(), setup_videos::kFrameSize);

    // The frame fills the widget exactly (same aspect): its desktop corner is what was painted.
    const QImage painted = video.grab().toImage();
    ASSERT_FALSE(painted.isNull());
    EXPECT_TRUE(near(painted.pixelColor(4, 4), setup_videos::backdrop())) << painted.pixelColor(4, 4).name().toStdString();
    EXPECT_TRUE(near(painted.pixelColor(painted.width() - 5, painted.height() - 5), setup_videos::backdrop()));

    // Past the clip's end new frames keep coming: it loops rather than stopping on its last one.
    const auto clip = std::chrono::milliseconds(1000 * setup_videos::kFrameCount / setup_videos::kFramesPerSecond);
    QElapsedTimer sinceReady;
    sinceReady.start();
    QImage previous = video.player()->frame();
    bool changedAfterTheEnd = false;
    ASSERT_TRUE(waitFor([&] {
        const QImage now = video.player()->frame();
        if (now != previous) {
            previous = now;
            changedAfterTheEnd = std::chrono::milliseconds(sinceReady.elapsed()) > clip + 1s;
        }
        return changedAfterTheEnd;
    }));
    EXPECT_TRUE(video.player()->playing());

    // A tap pauses (the play button shows over the frame) and another plays again.
    QTest::mouseClick(&video, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !video.player()->playing(); }));
    EXPECT_TRUE(video.showsPlayButton());
    QTest::mouseClick(&video, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return video.player()->playing(); }));
    EXPECT_FALSE(video.showsPlayButton());
}

TEST_F(SetupVideoPlayerTest, AFileThatCannotBePlayedShowsTheCrossedOutCamera) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile clip(kVideos + QStringLiteral("/ventura.mp4"));
    ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
    const QByteArray whole = clip.readAll();
    struct Case {
        const char* name;
        std::function<QString()> make;
    };
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const std::vector<Case> cases{
        {"missing", [&] { return folder.filePath(QStringLiteral("missing.mp4")); }},
        {"a folder", [&] {
             QDir(folder.path()).mkdir(QStringLiteral("folder.mp4"));
             return folder.filePath(QStringLiteral("folder.mp4"));
         }},
        {"empty", [&] { return write("empty.mp4", {}); }},
        {"not a video", [&] { return write("text.mp4", QByteArray("not a video at all\n").repeated(200)); }},
        {"cut short", [&] { return write("cut.mp4", whole.left(whole.size() / 5)); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SetupVideo video(test.make());
        video.resize(320, 200);
        video.show();
        ASSERT_TRUE(waitFor([&] { return video.player()->status() != SetupVideoPlayer::Status::loading; }));
        EXPECT_TRUE(video.showsFailure());
        EXPECT_FALSE(video.showsPlayButton());
        EXPECT_FALSE(video.player()->playing());
        EXPECT_TRUE(video.player()->frame().isNull());
        video.toggle();  // nothing to play
        EXPECT_FALSE(video.player()->playing());
        EXPECT_EQ(video.aspect(), QSize(16, 10));
    }
}

// The four clips decode, carry no sound track and last as long as their frames.
TEST_F(SetupVideoPlayerTest, EveryClipIsSilentVideoOfItsDrawnLength) {
    for (const QString& stem : setup_videos::stems()) {
        SCOPED_TRACE(stem.toStdString());
        QMediaPlayer player;
        player.setSource(QUrl::fromLocalFile(kVideos + u'/' + stem + QStringLiteral(".mp4")));
        ASSERT_TRUE(waitFor([&] {
            const auto status = player.mediaStatus();
            return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::InvalidMedia;
        }));
        ASSERT_EQ(player.mediaStatus(), QMediaPlayer::LoadedMedia);
        EXPECT_TRUE(player.hasVideo());
        EXPECT_FALSE(player.hasAudio());
        EXPECT_NEAR(player.duration(), 1000 * setup_videos::kFrameCount / setup_videos::kFramesPerSecond, 100);
    }
}

}  // namespace
