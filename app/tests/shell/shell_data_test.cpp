// The coordinator's view record compares by value (the engine by identity), and the shell's
// enumerations print as "<Enumeration>.<value>".
#include <gtest/gtest.h>

#include "app/shell/app/shell_data.h"
#include "app/shell/app/shell_startup.h"
#include "app/shell/app/shell_window.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

// Each inequality starts from a copy of a and changes a single field, so a field left out of the
// comparison shows up by itself.
TEST(ShellDataTest, EqualByValueWithTheEngineByIdentity) {
    ShellData a;
    ShellData b;
    EXPECT_EQ(a, b);
    b.supportUnread = 2;
    EXPECT_NE(a, b);
    b = a;
    b.openCampaignId = QStringLiteral("c-1");
    EXPECT_NE(a, b);
    b = a;
    int stand = 0;
    // Equality looks only at the pointer. The address of a local int is enough to differ from a's
    // engine, and it must not be dereferenced.
    b.engine = reinterpret_cast<ItsmEngine*>(&stand);
    EXPECT_NE(a, b);
    EXPECT_EQ(ShellFacts().osWord, "macos");
}

TEST(ShellDataTest, EnumerationTextForms) {
    EXPECT_EQ(enumText(ShellSurface::secureAccess), "ShellSurface.secureAccess");
    EXPECT_EQ(enumText(TaskbarEdge::left), "TaskbarEdge.left");
    EXPECT_EQ(enumText(ScreenCorner::bottomRight), "ScreenCorner.bottomRight");
    EXPECT_EQ(enumText(TrayRoute::shellToggle), "TrayRoute.shellToggle");
}

}  // namespace
