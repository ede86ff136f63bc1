// Toast launch texts, and opening addresses with the desktop: the app's end against a scripted
// runner and the host's end with a recording opener.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QUrl>

#include <memory>
#include <vector>

#include "app/host/shell_open_channel.h"
#include "app/itsm/data/shell_open.h"
#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/itsm/data/device_removal.h"
#include "app/shell/app/shell_launch.h"
#include "app/shell/app/shell_sources.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

// Builds the expected value of a row. It returns an optional so that std::nullopt can stand in the
// same column for a refused text. The time is made in UTC from milliseconds.
std::optional<ShellLaunch> launch(InboxFilter filter, std::optional<QString> openId = std::nullopt, std::optional<qint64> sinceMs = std::nullopt) {
    ShellLaunch value;
    value.filter = filter;
    value.openId = std::move(openId);
    if (sinceMs) value.since = QDateTime::fromMSecsSinceEpoch(*sinceMs, Qt::UTC);
    return value;
}

TEST(ShellLaunchTest, ParseRows) {
    struct Row {
        const char* name;
        QString text;
        std::optional<ShellLaunch> expected;
    };
    // A text is refused whole for a wrong or missing action, a malformed escape, no content or too
    // great a length. An unusable filter, since or open only falls back to its default, so the
    // inbox still opens. The range of since ends at 8,640,000,000,000,000 ms on either side of
    // 1970, the end included. The prefix "action=inbox&open=" has 18 characters, so the fill of
    // 4096 - 18 makes exactly the longest accepted text.
    const std::vector<Row> rows{
        {"security item since", "action=inbox&filter=security&since=1765990800000&open=evt-7",
         launch(InboxFilter::security, QStringLiteral("evt-7"), 1765990800000)},
        {"filters are case-sensitive", "action=inbox&filter=Security", launch(InboxFilter::all)},
        {"system and campaigns", "action=inbox&filter=system", launch(InboxFilter::system)},
        {"campaigns", "action=inbox&filter=campaigns", launch(InboxFilter::campaigns)},
        {"since not whole", "action=inbox&since=12.5", launch(InboxFilter::all)},
        {"since out of range", "action=inbox&since=8640000000000001", launch(InboxFilter::all)},
        {"since at the range's end", "action=inbox&since=-8640000000000000", launch(InboxFilter::all, std::nullopt, -8640000000000000)},
        {"empty open", "action=inbox&open=", launch(InboxFilter::all)},
        {"percent-decoded open", "action=inbox&open=a%20b%2Bc", launch(InboxFilter::all, QStringLiteral("a b+c"))},
        {"blanks trimmed", "  action=inbox  ", launch(InboxFilter::all)},
        {"wrong action", "action=open", std::nullopt},
        {"action case", "action=Inbox", std::nullopt},
        {"no action", "filter=security", std::nullopt},
        {"malformed escape", "action=inbox&open=%zz", std::nullopt},
        {"empty", "   ", std::nullopt},
        {"4,097 characters", "action=inbox&open=" + QString(4097 - 18, u'x'), std::nullopt},
        {"4,096 characters", "action=inbox&open=" + QString(4096 - 18, u'x'), launch(InboxFilter::all, QString(4096 - 18, u'x'))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto parsed = ShellLaunch::parse(row.text);
        EXPECT_EQ(parsed.has_value(), row.expected.has_value());
        // Both sides must hold a value before they are dereferenced; a mismatch has already been
        // reported by the line above.
        if (parsed && row.expected) {
            EXPECT_EQ(*parsed, *row.expected) << parsed->toString();
        }
    }
    // A since of 0 is a real time and prints as the start of 1970, while an absent one prints as
    // null.
    EXPECT_EQ(launch(InboxFilter::security, QStringLiteral("evt-7"), 0)->toString(),
              "ShellLaunch(InboxFilter.security, evt-7, 1970-01-01T00:00:00.000Z)");
    EXPECT_EQ(launch(InboxFilter::all)->toString(), "ShellLaunch(InboxFilter.all, null, null)");
}

// Stands in for the runner: it notes each call and replies with the scripted answer before invoke
// returns, so the caller's future can be finished at once.
class ScriptedOpen final : public MethodHandler {
public:
    void invoke(const QString& method, const QVariant& args, ReplyCallback reply) override {
        // A text argument shows up after the method name; a map would leave that part blank, since
        // toString gives no text for it.
        calls << method + " " + args.toString();
        reply(answer);
    }
    MethodReply answer = MethodReply::of(true);
    QStringList calls;
};

TEST(ShellOpenTest, OnlyHttpsAddressesWithAHostReachTheRunner) {
    HostChannels channels;
    setHostChannels(&channels);
    // The pointer is shared with the channels, so the test can change the answer and clear the
    // calls between rows.
    auto runner = std::make_shared<ScriptedOpen>();
    channels.setMethodHandler(channel_names::kShellOpen, runner);
    struct Row {
        const char* name;
        QString address;
        MethodReply reply;
        bool opened;
        bool asked;
    };
    // opened is the result the caller sees, asked whether the runner was called at all. The
    // refused addresses have a runner that would answer true, so their false can come only from
    // the check made before the call.
    const std::vector<Row> rows{
        {"https", "https://varn.example/help?x=1", MethodReply::of(true), true, true},
        {"empty reply", "https://varn.example/", MethodReply::of(QVariant()), false, true},
        {"platform failure", "https://varn.example/", MethodReply::platformError("OPEN", "no handler"), false, true},
        {"no runner method", "https://varn.example/", MethodReply::notImplemented(), false, true},
        {"file", "file:///Applications/Calculator.app", MethodReply::of(true), false, false},
        {"http", "http://varn.example/", MethodReply::of(true), false, false},
        {"https without host", "https:///path", MethodReply::of(true), false, false},
        {"a command", "/bin/sh", MethodReply::of(true), false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        runner->calls.clear();
        runner->answer = row.reply;
        const QFuture<bool> opened = openThroughDesktopShell(row.address);
        // result() would block on an unfinished future, so the test stops here if the reply has
        // not come through.
        ASSERT_TRUE(opened.isFinished());
        EXPECT_EQ(opened.result(), row.opened);
        EXPECT_EQ(runner->calls.size(), row.asked ? 1 : 0);
    }
    // The channels are a local object, so the installed pointer is taken back before they are
    // destroyed.
    setHostChannels(nullptr);
}

TEST(ShellOpenTest, TheHostOpensOnlyHttpsAddresses) {
    QList<QUrl> opened;
    // The opener agrees to everything. A false answer therefore comes from the channel's own check
    // and not from a failed opening.
    ShellOpenChannel channel([&opened](const QUrl& url) {
        opened << url;
        return true;
    });
    // Returns the answer directly after invoke, which needs the channel to reply before invoke
    // returns; the callback writes to a local variable.
    const auto ask = [&channel](const QString& method, const QVariant& args) {
        std::optional<MethodReply> answer;
        channel.invoke(method, args, [&answer](MethodReply reply) { answer = std::move(reply); });
        return answer;
    };
    EXPECT_TRUE(ask("open", "https://varn.example/a")->value.toBool());
    EXPECT_FALSE(ask("open", "file:///etc/passwd")->value.toBool());
    EXPECT_FALSE(ask("open", "smb://share/x")->value.toBool());
    // The address must be the argument itself. A map holding a valid address is answered with
    // false, whereas an unknown method, as below, is answered as not implemented.
    EXPECT_FALSE(ask("open", QVariantMap{{"uri", "https://varn.example/"}})->value.toBool());
    EXPECT_EQ(ask("close", "https://varn.example/")->kind, MethodReply::Kind::NotImplemented);
    // The list also proves that none of the refused addresses reached the opener.
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://varn.example/a")});
}

// Keeps the arguments as a map, so that a test can compare all fields of a toast at once.
class RecordingToasts final : public MethodHandler {
public:
    void invoke(const QString& method, const QVariant& args, ReplyCallback reply) override {
        calls << QPair<QString, QVariantMap>(method, args.toMap());
        reply(MethodReply::of(true));
    }
    QList<QPair<QString, QVariantMap>> calls;
};

TEST(OverlayToastPortTest, HandsEveryFieldToTheNativeToasts) {
    HostChannels channels;
    setHostChannels(&channels);
    auto host = std::make_shared<RecordingToasts>();
    channels.setMethodHandler(channel_names::kOverlayToast, host);
    DeviceRemoval removal;
    OverlayToasts toasts(removal);
    _OverlayToastPort port(toasts);
    // The fields are given by position; the expected map below ties each of them to its key on the
    // channel.
    const ShellToast toast{"service-1a2b", "varn-system", "Varn", "USB blocked", "A USB drive was blocked.", "action=inbox", true};
    EXPECT_TRUE(port.show(toast).result());
    EXPECT_TRUE(port.removeGroup("varn-security").result());
    // Stops the test before the list is indexed, should a call be missing.
    ASSERT_EQ(host->calls.size(), 2);
    EXPECT_EQ(host->calls[0].first, "show");
    // The comparison of whole maps fails for a field that is missing, renamed or added, not just
    // for a wrong value.
    EXPECT_EQ(host->calls[0].second,
              (QVariantMap{{"tag", "service-1a2b"}, {"group", "varn-system"}, {"header", "Varn"}, {"title", "USB blocked"},
                           {"body", "A USB drive was blocked."}, {"launch", "action=inbox"}, {"critical", true}}));
    EXPECT_EQ(host->calls[1].first, "removeGroup");
    EXPECT_EQ(host->calls[1].second, (QVariantMap{{"group", "varn-security"}}));
    setHostChannels(nullptr);
}

}  // namespace
