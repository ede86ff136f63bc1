#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// The program writes the theme area's pictures, each a PNG of the size it was drawn at.
TEST(ShellShotsTest, ThemeAreaWritesSwatchesAndTextStylesAtBothRatios) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QProcess program;
    program.start(QStringLiteral(SHELL_SHOTS), {folder.path(), QStringLiteral("theme")});
    ASSERT_TRUE(program.waitForFinished(120000));
    ASSERT_EQ(program.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

    const QSize swatches(692, 572);
    for (const char* variant : {"light", "dark", "high-contrast"}) {
        for (const int ratio : {1, 2}) {
            const QString state = QStringLiteral("%1-%2x").arg(QString::fromLatin1(variant)).arg(ratio);
            const QImage swatch(folder.filePath("theme/swatches-" + state + ".png"));
            ASSERT_FALSE(swatch.isNull()) << state.toStdString();
            EXPECT_EQ(swatch.size(), swatches * ratio);
            const QImage styles(folder.filePath("theme/text-styles-" + state + ".png"));
            ASSERT_FALSE(styles.isNull()) << state.toStdString();
            EXPECT_EQ(styles.width(), 680 * ratio);
            EXPECT_GT(styles.height(), 19 * 14 * ratio);
        }
    }
}

TEST(ShellShotsTest, AnUnknownAreaIsRefused) {
    QTemporaryDir folder;
    QProcess program;
    program.start(QStringLiteral(SHELL_SHOTS), {folder.path(), QStringLiteral("no-such-area")});
    ASSERT_TRUE(program.waitForFinished(120000));
    EXPECT_EQ(program.exitCode(), 2);
    EXPECT_TRUE(program.readAllStandardError().contains("no area"));
}

}  // namespace
