// The host's pictures of its window and toasts: only into a folder of this user, files new with
// mode 0600, named by number and title.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

#include "app/host/window_screenshots.h"
#include "app/tests/fakes/wait_until.h"

namespace fs = std::filesystem;

namespace {

TEST(WindowScreenshots, FileLabelsKeepOnlyPlainCharacters) {
    struct Row {
        const char* text;
        const char* label;
    };
    for (const Row& row : {Row{"Varn · Home", "Varn-Home"}, Row{"About Varn", "About-Varn"}, Row{"../../etc/passwd", "etc-passwd"},
                           Row{"", "window"}, Row{"varn-security-42", "varn-security-42"}}) {
        EXPECT_EQ(WindowScreenshots::fileLabel(QString::fromUtf8(row.text)), QString::fromUtf8(row.label)) << row.text;
    }
}

TEST(WindowScreenshots, RefusesWhatIsNotAFolderOfThisUser) {
    QTemporaryDir dir;
    const fs::path base = dir.path().toStdString();
    fs::create_directory(base / "real");
    fs::create_directory_symlink(base / "real", base / "link");
    QStringList lines;
    const auto log = [&lines](const QString& line) { lines << line; };
    EXPECT_FALSE(WindowScreenshots(QString::fromStdString((base / "missing").string()), log).usable());
    EXPECT_FALSE(WindowScreenshots(QString::fromStdString((base / "link").string()), log).usable());
    EXPECT_TRUE(WindowScreenshots(QString::fromStdString((base / "real").string()), log).usable());
    if (::geteuid() == 0) {
        // A folder of another user.
        fs::create_directory(base / "theirs");
        ASSERT_EQ(::chown((base / "theirs").c_str(), 4242, 4242), 0);
        EXPECT_FALSE(WindowScreenshots(QString::fromStdString((base / "theirs").string()), log).usable());
    }
    EXPECT_EQ(lines.size(), ::geteuid() == 0 ? 3 : 2);
}

TEST(WindowScreenshots, TheWindowIsPicturedOnceItSettlesAsANewPrivateFile) {
    QTemporaryDir dir;
    QWidget window;
    window.resize(300, 200);
    window.setWindowTitle(QStringLiteral("Varn · Home"));
    QStringList lines;
    WindowScreenshots shots(dir.path(), [&lines](const QString& line) { lines << line; });
    ASSERT_TRUE(shots.usable());
    // A file already there under the first name is never overwritten.
    const fs::path taken = fs::path(dir.path().toStdString()) / "01-Varn-Home.png";
    { std::ofstream(taken) << "kept"; }
    shots.watch(&window);
    window.show();
    ASSERT_TRUE(waitUntil([&] {
        QApplication::processEvents();
        return !lines.isEmpty();
    }));
    EXPECT_EQ(lines.value(0), "Screenshots: 01-Varn-Home.png not written (File exists)");
    EXPECT_EQ(fs::file_size(taken), 4u);
    // The next change is pictured under the next number.
    window.setWindowTitle(QStringLiteral("Varn · Inbox"));
    const fs::path inbox = fs::path(dir.path().toStdString()) / "01-Varn-Inbox.png";
    ASSERT_TRUE(waitUntil([&] {
        QApplication::processEvents();
        return fs::exists(inbox);
    }));
    struct stat info {};
    ASSERT_EQ(::stat(inbox.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(QImage(QString::fromStdString(inbox.string())).size(), QSize(300, 200));
}

}  // namespace
