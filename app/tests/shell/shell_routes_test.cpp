#include <gtest/gtest.h>


#include "app/shell/app/shell_routes.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

// A builder that makes no widget but tells which builder ran and with what.
ShellRoutes::Builder recording(QStringList& calls, const QString& tag) {
    return [&calls, tag](QWidget*, const ShellPageContext& context) -> QWidget* {
        calls << tag + QLatin1Char('@') + QString::number(context.now.toSecsSinceEpoch());
        return nullptr;
    };
}

TEST(ShellRoutes, RegisterStoresReplacesAndReturnsTheBuilder) {
    QStringList calls;
    EXPECT_FALSE(ShellRoutes::of(QStringLiteral("routes-test/never")).has_value());
    EXPECT_EQ(ShellRoutes::build(QStringLiteral("routes-test/never"), nullptr, {}), nullptr);

    const ShellRoutes::Builder first = ShellRoutes::register_(QStringLiteral("routes-test/page"), recording(calls, "first"));
    ASSERT_TRUE(first);
    const ShellPageContext context{QDateTime::fromSecsSinceEpoch(42), {}, {}};
    first(nullptr, context);
    ShellRoutes::build(QStringLiteral("routes-test/page"), nullptr, context);

    ShellRoutes::register_(QStringLiteral("routes-test/page"), recording(calls, "second"));
    const std::optional<ShellRoutes::Builder> now = ShellRoutes::of(QStringLiteral("routes-test/page"));
    ASSERT_TRUE(now.has_value());
    (*now)(nullptr, context);
    EXPECT_EQ(calls, QStringList({"first@42", "first@42", "second@42"}));
}

TEST(ShellRoutes, AnEmptyBuilderCountsAsNone) {
    ShellRoutes::register_(QStringLiteral("routes-test/empty"), {});
    EXPECT_FALSE(ShellRoutes::of(QStringLiteral("routes-test/empty")).has_value());
    EXPECT_EQ(ShellRoutes::build(QStringLiteral("routes-test/empty"), nullptr, {}), nullptr);
}

}  // namespace
