// The installed tray app as a process with the host's card window, offscreen, signed in to the
// backend stand-in whose campaign feed holds one notice: the notice takes the app's window as
// the frameless card window at the bottom-right corner of the screen, "displayed" reaches the
// respond route once, pressing its acknowledge button sends one "acknowledged", and the window
// goes back to what it was.
#include <gtest/gtest.h>

#include <signal.h>
#include <cstdio>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "CampaignBackend.h"
#include "ChildProcess.h"
#include "sample_enrolled_app.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using zeph::testing::ChildProcess;

namespace {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

// `"<title>" at (x, y, w x h)` at the start of `text`.
bool readTitledRect(const std::string& text, std::string& title, Rect& rect) {
    if (text.empty() || text[0] != '"') return false;
    const std::size_t end = text.find("\" at (", 1);
    if (end == std::string::npos) return false;
    title = text.substr(1, end - 1);
    return std::sscanf(text.c_str() + end, "\" at (%d, %d, %d x %d)", &rect.x, &rect.y, &rect.width, &rect.height) == 4;
}

// The first line of `log` beginning with `start`.
std::optional<std::string> lineStarting(const std::string& log, const std::string& start) {
    const std::size_t at = log.find(start);
    if (at == std::string::npos) return std::nullopt;
    return log.substr(at, log.find('\n', at) - at);
}

// The host's line as the window becomes the card window.
struct CardEntered {
    Rect window;
    Rect area;
    bool frameless = false;
    std::optional<std::string> mainTitle;  // the window's before, when it came from the main window
    Rect mainBounds;
};

std::optional<CardEntered> cardEntered(const std::string& log) {
    const std::optional<std::string> line = lineStarting(log, "Card window: (");
    if (!line) return std::nullopt;
    CardEntered entered;
    Rect& w = entered.window;
    Rect& a = entered.area;
    int used = 0;
    if (std::sscanf(line->c_str(), "Card window: (%d, %d, %d x %d) in the screen area (%d, %d, %d x %d)%n", &w.x, &w.y, &w.width,
                    &w.height, &a.x, &a.y, &a.width, &a.height, &used) != 8) {
        return std::nullopt;
    }
    std::string rest = line->substr(static_cast<std::size_t>(used));
    const std::string frameless = ", frameless";
    entered.frameless = rest.rfind(frameless, 0) == 0;
    if (entered.frameless) rest.erase(0, frameless.size());
    const std::string was = "; the window was ";
    std::string title;
    if (rest.rfind(was, 0) == 0 && readTitledRect(rest.substr(was.size()), title, entered.mainBounds)) entered.mainTitle = title;
    return entered;
}

class CardWindowProcessTest : public ::testing::Test, protected SampleEnrolledApp {
protected:
    void SetUp() override {
        writeSettings("");
        writePermissionMarkers();
        zeph::testing::FeedPage page;
        page.rev = 1;
        page.campaigns = {zeph::testing::noticeCampaign("process-notice", 1, "Welcome to Varn")};
        backend.campaigns().setPages({page});
        fs::create_directories(root.path() + "/requests");
    }

    ChildProcess::Options pressingAppOptions() const { return appOptions({"VARN_TEST_PRESS_FILE=" + pressFile()}); }

    std::string pressFile() const { return root.path() + "/requests/press"; }
    // Moved into place whole, as the host expects.
    void press(const std::string& name) const {
        const std::string partial = root.path() + "/requests/.press.part";
        std::ofstream(partial) << name;
        fs::rename(partial, pressFile());
    }

    // Items of the respond route's requests that carry `word`, every request counted.
    int reports(const std::string& word) {
        int count = 0;
        for (const std::string& body : backend.campaigns().respondBodies()) {
            const nlohmann::json call = nlohmann::json::parse(body, nullptr, false);
            if (!call.is_object() || !call.contains("items")) continue;
            for (const nlohmann::json& item : call.at("items"))
                if (item.dump().find("\"" + word + "\"") != std::string::npos) ++count;
        }
        return count;
    }
};

TEST_F(CardWindowProcessTest, ADueNoticeTakesTheWindowAtTheCornerAndGivesItBackOnceAcknowledged) {
    ChildProcess app(pressingAppOptions());

    std::optional<CardEntered> card;
    ASSERT_TRUE(ChildProcess::waitFor([&] { return (card = cardEntered(logText())).has_value(); }, 120s))
        << logText() << app.stdoutText() << app.stderrText();
    const std::string line = *lineStarting(logText(), "Card window: (");
    EXPECT_TRUE(card->frameless) << line;
    EXPECT_EQ(card->window.width, 404) << line;
    EXPECT_EQ(card->window.x + card->window.width, card->area.x + card->area.width - 12) << line;
    EXPECT_EQ(card->window.y + card->window.height, card->area.y + card->area.height - 12) << line;
    // The shell had the main window open (no tray offscreen) when the notice came.
    ASSERT_TRUE(card->mainTitle.has_value()) << line;

    ASSERT_TRUE(ChildProcess::waitFor([&] { return reports("displayed") >= 1; }, 60s)) << logText();

    press("acknowledge");
    ASSERT_TRUE(ChildProcess::waitFor([&] { return logText().find("Press requests: pressed \"acknowledge\"") != std::string::npos; }, 60s))
        << logText();
    ASSERT_TRUE(ChildProcess::waitFor([&] { return reports("acknowledged") >= 1; }, 60s)) << logText();

    std::string backTitle;
    Rect backBounds;
    ASSERT_TRUE(ChildProcess::waitFor(
        [&] {
            const std::optional<std::string> back = lineStarting(logText(), "Card window: the window is back as ");
            return back && readTitledRect(back->substr(std::string("Card window: the window is back as ").size()), backTitle, backBounds);
        },
        60s))
        << logText();
    EXPECT_EQ(backTitle, *card->mainTitle);
    EXPECT_EQ(backBounds, card->mainBounds);

    app.signal(SIGTERM);
    const zeph::testing::ExitStatus status = app.wait(60s);
    ASSERT_TRUE(status.exited) << app.stderrText();
    EXPECT_EQ(status.code, 0);
    // Nothing was sent twice while the app ran on.
    EXPECT_EQ(reports("displayed"), 1);
    EXPECT_EQ(reports("acknowledged"), 1);
}

// While first-run setup holds the window (a permission missing), a due notice waits for it as for
// a dialog of the main window; once setup hands the window back, the notice takes it.
TEST_F(CardWindowProcessTest, ADueNoticeWaitsWhileSetupHoldsTheWindowAndComesOnceSetupLetsGo) {
    fs::remove(root.at("/Library/Application Support/VarnSecure/host/vpn_config"));
    ChildProcess app(pressingAppOptions());
    ASSERT_TRUE(ChildProcess::waitFor(
        [&] { return logText().find("ITSM: a dialog of the main window is up; card waits") != std::string::npos; }, 120s))
        << logText() << app.stderrText();
    EXPECT_NE(logText().find("Setup: the setup screen holds the window"), std::string::npos) << logText();
    EXPECT_FALSE(cardEntered(logText()).has_value()) << logText();

    writePermissionMarkers();
    ASSERT_TRUE(ChildProcess::waitFor(
        [&] { return logText().find("Setup: every permission is granted; the window goes back to the shell") != std::string::npos; }, 60s))
        << logText();
    std::optional<CardEntered> card;
    ASSERT_TRUE(ChildProcess::waitFor([&] { return (card = cardEntered(logText())).has_value(); }, 60s)) << logText();
    EXPECT_EQ(card->window.width, 404);
    EXPECT_EQ(card->window.x + card->window.width, card->area.x + card->area.width - 12);
    EXPECT_EQ(card->window.y + card->window.height, card->area.y + card->area.height - 12);

    app.signal(SIGTERM);
    const zeph::testing::ExitStatus status = app.wait(60s);
    ASSERT_TRUE(status.exited) << app.stderrText();
    EXPECT_EQ(status.code, 0);
}

}  // namespace
