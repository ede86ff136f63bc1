// The host's test settings: honoured only for a file of this user inside a relocated root, and
// the test input's commands carried out in order, each once its target is on screen.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/constants/app_paths.h"
#include "app/host/test_hooks.h"
#include "app/tests/fakes/wait_until.h"

namespace fs = std::filesystem;

namespace {

// A relocated root for the test's length, and the variable set.
class RelocatedRoot {
public:
    RelocatedRoot() {
        ::chmod(dir.path().toLocal8Bit().constData(), 0700);
        app_paths::setRoot(dir.path());
    }
    ~RelocatedRoot() {
        app_paths::setRoot(QString());
        qunsetenv("VARN_TEST_INPUT");
    }
    std::string file(const std::string& name, mode_t mode) const {
        const std::string path = dir.path().toStdString() + "/" + name;
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path).flush();
        ::chmod(path.c_str(), mode);
        return path;
    }
    QTemporaryDir dir;
};

TEST(TestHooks, ASettingIsHonouredOnlyForAFileOfThisUserInsideTheRelocatedRoot) {
    RelocatedRoot root;
    QTemporaryDir outside;
    const std::string elsewhere = outside.path().toStdString() + "/input";
    std::ofstream(elsewhere).flush();
    ::chmod(elsewhere.c_str(), 0600);
    struct Row {
        const char* name;
        std::string path;
        bool relocated;
        bool honoured;
    };
    const std::vector<Row> rows = {
        {"a private file in the root", root.file("test/input", 0600), true, true},
        {"the same without a relocated root", root.file("test/input", 0600), false, false},
        {"a file others may write", root.file("test/open", 0622), true, false},
        {"a file in a folder others may write", root.file("shared/input", 0600), true, false},
        {"a file outside the root", elsewhere, true, false},
        {"a relative path", "test/input", true, false},
    };
    ::chmod((root.dir.path().toStdString() + "/shared").c_str(), 0777);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        app_paths::setRoot(row.relocated ? root.dir.path() : QString());
        qputenv("VARN_TEST_INPUT", QByteArray::fromStdString(row.path));
        QStringList lines;
        const std::optional<QString> honoured = relocatedTestFile("VARN_TEST_INPUT", [&](const QString& line) { lines << line; });
        EXPECT_EQ(honoured.has_value(), row.honoured);
        // A refusal says why, once.
        EXPECT_EQ(lines.size(), row.honoured ? 0 : 1) << lines.join('\n').toStdString();
        if (!row.honoured && !lines.isEmpty()) {
            EXPECT_TRUE(lines.first().startsWith("VARN_TEST_INPUT ignored: "));
        }
    }
}

TEST(TestHooks, CommandsRunInOrderEachOnceItsTargetIsOnScreen) {
    RelocatedRoot root;
    const std::string input = root.file("test/input", 0600);
    qputenv("VARN_TEST_INPUT", QByteArray::fromStdString(input));
    QStringList lines;
    const std::unique_ptr<HostTestInput> driver = HostTestInput::fromEnvironment([&](const QString& line) { lines << line; });
    ASSERT_NE(driver, nullptr);

    QWidget window;
    auto* field = new QPlainTextEdit(&window);
    field->setAccessibleName("Reply to IT, at most 4000 characters");
    window.show();
    int pressed = 0;
    // The button comes later: the press waits for it, and the typing after it waits its turn.
    // A line written in two parts is read once whole; an unknown verb is skipped with its line.
    {
        std::ofstream out(input, std::ios::app);
        out << "bogus thing\npress Send rep";
    }
    ASSERT_TRUE(waitUntil([&] { return lines.contains("Test input: unknown command \"bogus\" skipped"); }));
    std::ofstream(input, std::ios::app) << "ly\ntype Reply to IT\tThanks, it works.\n";
    turnLoopFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(field->toPlainText().isEmpty());

    auto* send = new QPushButton("Send reply", &window);
    QObject::connect(send, &QPushButton::clicked, [&] { ++pressed; });
    send->show();
    ASSERT_TRUE(waitUntil([&] { return lines.contains("Test input: done: type Reply to IT"); })) << lines.join('\n').toStdString();
    // A push button's press action clicks it on the next turns of the loop.
    EXPECT_TRUE(waitUntil([&] { return pressed == 1; }));
    EXPECT_EQ(field->toPlainText(), "Thanks, it works.");
    EXPECT_EQ(lines.indexOf("Test input: done: press Send reply"), lines.indexOf("Test input: done: type Reply to IT") - 1);
}

}  // namespace
