/*
 * Checks the display name derived from a path: the outermost .app bundle's name without its
 * suffix, or else the last path component.
 */
#include <gtest/gtest.h>

#include <string>

#include "coreUtility/FriendlyAppName.h"

namespace {

// The suffix must end a component and follow a name, so tool.apple and a bare .app are no bundles.
// A path ending in a slash has no last component and comes back whole.
TEST(FriendlyAppNameTest, NamesTheOutermostBundleOrTheLastComponent) {
    const struct {
        std::string path;
        std::string name;
    } cases[] = {
        {"/Applications/Foo.app/Contents/MacOS/Foo", "Foo"},
        {"/Applications/Foo.app/Contents/Helpers/Bar.app/Contents/MacOS/Bar", "Foo"},
        {"/Applications/My App.app/Contents/MacOS/my-app", "My App"},
        {"Foo.app/Contents/MacOS/Foo", "Foo"},
        {"/usr/bin/ssh", "ssh"},
        {"ssh", "ssh"},
        {"Foo.app", "Foo"},
        {"/Applications/Foo.app", "Foo"},
        {".app", ".app"},
        {"/tmp/.app", ".app"},
        {"/opt/tool.apple/bin/run", "run"},
        {"/opt/tool.appx", "tool.appx"},
        {"/", "/"},
        {"/usr/bin/", "/usr/bin/"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(coreUtility::friendlyAppName(c.path), c.name) << c.path;
}

}  // namespace
