/*
 * Pins down how a campaign's JSON rendering becomes a RenderSpec: which values are clamped, cut or
 * dropped, and which faults turn the whole rendering into a plain degraded notice. Small builders
 * produce a valid rendering for a type, a test alters or extends it, and specOf() parses it. The
 * member to look at first is degradedFrom, which is empty for a rendering that was kept and
 * otherwise names the type it came from. Parsing and link approval are separate steps, so the last
 * test also hands parsed links to a LinkPolicy for the verdict.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/itsm/model/link_policy.h"
#include "app/itsm/model/render_spec.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

using jsonRead::Json;
using namespace std::chrono_literals;

// One UTF-16 unit, so a text cut to 120 units keeps 119 of its own.
const QString kEllipsis(QChar(0x2026));
// Lies outside the basic plane, so a QString stores it as two units, a surrogate pair. The tests
// place it where a plain cut by units would split the pair.
const QString kEmoji = QString::fromUcs4(U"\U0001F600");
const QString kDegradedBody =
    "This message could not be shown in full here. Open Varn Inbox from the tray icon to read it.";

// Passes the address of what may be a temporary, which lives until the calling expression ends.
// The spec must therefore copy what it needs.
RenderSpec specOf(const Json& value) { return RenderSpec::fromJson(&value); }

// Complete for a notice as it stands. The builders below add the member that a poll, quiz or link
// needs to avoid being degraded.
Json base(const char* type) { return Json{{"schema_version", 2}, {"id", "c-1"}, {"type", type}, {"title", "Hello"}}; }

// A yes_no question needs no options, so this is already valid. Tests pass another qtype to get
// one that the campaign cannot use.
Json question(int n, const char* qtype = "yes_no") {
    return Json{{"id", "q" + std::to_string(n)}, {"qtype", qtype}, {"prompt", "P"}};
}

// Takes any Json, so tests can also pass an empty list, an object or broken entries.
Json pollWith(Json questions) {
    Json rendering = base("poll");
    rendering["questions"] = std::move(questions);
    return rendering;
}

// Settings given by a caller replace the defaults as a whole and are not merged, so leaving out
// one setting makes it missing.
Json quizWith(Json questions, Json settings = Json{{"time_limit_s", 120}, {"pass_pct", 70}, {"reveal_answers", false}}) {
    Json rendering = base("quiz");
    rendering["questions"] = std::move(questions);
    rendering["quiz"] = std::move(settings);
    return rendering;
}

Json linkTo(const std::string& url) {
    Json rendering = base("link");
    rendering["link"] = Json{{"url", url}};
    return rendering;
}

// Json text is UTF-8, while the caps on title, sender and label count UTF-16 units. Building the
// text as a QString lets a test place a cut exactly.
std::string toUtf8(const QString& text) { return text.toStdString(); }

TEST(RenderSpec, MissingOrWrongSpecsDegrade) {
    // Even with nothing to read, the spec comes out complete and can be shown: type, title,
    // sender, body and button label all have fallback values.
    const RenderSpec none = specOf(Json(nullptr));
    EXPECT_EQ(none.degradedFrom, QString("(none)"));
    EXPECT_EQ(none.type, CampaignType::notice);
    EXPECT_EQ(none.severity, NoticeSeverity::info);
    EXPECT_EQ(none.subKind, "info");
    EXPECT_EQ(none.title, "You have a new message");
    EXPECT_EQ(none.sender, Sender::fallback());
    EXPECT_EQ(none.bodyMd, kDegradedBody);
    EXPECT_EQ(none.effectivePrimaryLabel(), "Acknowledge");

    struct Row {
        Json value;
        const char* degradedFrom;
    };
    Json poll = pollWith(Json::array({question(1)}));
    // Proves the unchanged poll is good, so each degraded row made from it below can be put down
    // to its one change.
    ASSERT_FALSE(specOf(poll).degradedFrom);
    Json version1 = poll, version3 = poll, versionText = poll, noType = poll, upperType = poll;
    version1["schema_version"] = 1;
    version3["schema_version"] = 3;
    versionText["schema_version"] = "2";
    noType.erase("type");
    upperType["type"] = "Poll";
    Json numberType = poll;
    numberType["type"] = 3;
    // The version must be the number 2; the text "2" does not pass. The type is matched by exact
    // case and kept as given for degradedFrom, so "Poll" stays "Poll". A type that is absent or
    // not text is recorded as "(none)".
    const Row rows[] = {
        {version1, "poll"}, {version3, "poll"}, {versionText, "poll"}, {noType, "(none)"},
        {upperType, "Poll"}, {numberType, "(none)"}, {base("survey"), "survey"},
    };
    for (const Row& row : rows) EXPECT_EQ(specOf(row.value).degradedFrom, QString(row.degradedFrom)) << row.value.dump();
}

// A bad common member is repaired or replaced on its own and does not degrade the rendering.
// Numbers are clamped: priority 250 becomes 100, a snooze count of 50 becomes 10 and an interval
// of 10 s becomes 60 s. Members of the wrong kind fall back to a default, as a text rev gives 1.
TEST(RenderSpec, CommonMembersAreRepaired) {
    struct Row {
        const char* member;
        Json value;
        std::function<void(const RenderSpec&)> check;
    };
    // The title holds 120 units, ellipsis included, so 121 letters become 119 and the ellipsis. A
    // cut never splits a surrogate pair: with 118 letters before the emoji, keeping 119 units
    // would leave half of it, so 118 stay. The sender (64 units) and the primary label (40) are
    // cut the same way but get no ellipsis, so 63 letters and an emoji give 63 letters.
    const Row rows[] = {
        {"title", std::string(121, 't'), [](const RenderSpec& s) { EXPECT_EQ(s.title, QString(119, 't') + kEllipsis); }},
        {"title", std::string(120, 't'), [](const RenderSpec& s) { EXPECT_EQ(s.title, QString(120, 't')); }},
        {"title", toUtf8(QString(118, 't') + kEmoji + "tail"),  // the 119th unit is a high surrogate
         [](const RenderSpec& s) { EXPECT_EQ(s.title, QString(118, 't') + kEllipsis); }},
        {"title", "  ", [](const RenderSpec& s) { EXPECT_EQ(s.title, "You have a new message"); }},
        {"body_md", "   \n ", [](const RenderSpec& s) { EXPECT_EQ(s.bodyMd, std::nullopt); }},
        {"body_md", " *kept* ", [](const RenderSpec& s) { EXPECT_EQ(s.bodyMd, QString(" *kept* ")); }},
        {"body_md", std::string(4001, 'b'), [](const RenderSpec& s) { EXPECT_EQ(s.bodyMd, QString(3999, 'b') + kEllipsis); }},
        {"priority", 250, [](const RenderSpec& s) { EXPECT_EQ(s.priority, 100); }},
        {"priority", -3, [](const RenderSpec& s) { EXPECT_EQ(s.priority, 0); }},
        {"priority", 7.0, [](const RenderSpec& s) { EXPECT_EQ(s.priority, 7); }},
        {"rev", 123456789012LL, [](const RenderSpec& s) { EXPECT_EQ(s.rev, 123456789012LL); }},
        {"rev", "2", [](const RenderSpec& s) { EXPECT_EQ(s.rev, 1); }},
        {"snooze", Json{{"enabled", true}, {"max_count", 50}, {"interval_s", 10}},
         [](const RenderSpec& s) { EXPECT_EQ(s.snooze, (SnoozePolicy{true, 10, 60s})); }},
        {"snooze", Json{{"enabled", true}}, [](const RenderSpec& s) { EXPECT_EQ(s.snooze, (SnoozePolicy{true, 3, 3600s})); }},
        {"snooze", Json{{"enabled", "yes"}, {"max_count", 2}}, [](const RenderSpec& s) { EXPECT_EQ(s.snooze, SnoozePolicy::disabled()); }},
        {"sender", Json{{"team", " Security "}, {"verified", true}},
         [](const RenderSpec& s) { EXPECT_EQ(s.sender, (Sender{"Security", true})); }},
        {"sender", Json{{"verified", true}}, [](const RenderSpec& s) { EXPECT_EQ(s.sender, Sender::fallback()); }},
        {"sender", Json{{"team", std::string(70, 'x')}, {"verified", 1}},
         [](const RenderSpec& s) { EXPECT_EQ(s.sender, (Sender{QString(64, 'x'), false})); }},
        {"sender", Json{{"team", toUtf8(QString(63, 'x') + kEmoji + "y")}},  // the cut falls inside the pair
         [](const RenderSpec& s) { EXPECT_EQ(s.sender.team, QString(63, 'x')); }},
        {"primary_label", std::string(45, 'p'), [](const RenderSpec& s) { EXPECT_EQ(s.primaryLabel, QString(40, 'p')); }},
        {"primary_label", toUtf8(QString(39, 'p') + kEmoji),
         [](const RenderSpec& s) { EXPECT_EQ(s.primaryLabel, QString(39, 'p')); }},
        {"deadline_at", "2026-03-01T10:00:00Z",
         [](const RenderSpec& s) { EXPECT_EQ(s.deadlineAt, jsonRead::parseDateTime("2026-03-01T10:00:00Z")); }},
        {"schedule", Json{{"start_at", "2026-03-01T10:00:00Z"}, {"expire_at", 5}, {"deadline_at", "2026-03-01"}},
         [](const RenderSpec& s) {
             EXPECT_EQ(s.schedule.startAt, jsonRead::parseDateTime("2026-03-01T10:00:00Z"));
             // An expiry of the wrong kind is dropped alone; the start time beside it is kept.
             EXPECT_EQ(s.schedule.expireAt, std::nullopt);
             EXPECT_EQ(s.deadlineAt, std::nullopt);  // only a member of the rendering itself
         }},
        {"trust", Json{{"sender_team", "Evil"}}, [](const RenderSpec& s) { EXPECT_EQ(s.sender, Sender::fallback()); }},
    };
    for (const Row& row : rows) {
        // Each row starts from a fresh notice, so no change carries over to the next. A title row
        // overwrites the one set by base().
        Json value = base("notice");
        value[row.member] = row.value;
        // The dump is cut to 80 characters because some values run to thousands.
        SCOPED_TRACE(std::string(row.member) + " = " + row.value.dump().substr(0, 80));
        row.check(specOf(value));
    }
}

TEST(RenderSpec, Notices) {
    // Asks for the opposite of what a critical notice allows: severity overrides the rendering,
    // forcing sticky on and snooze off.
    Json critical = base("notice");
    critical["sub_kind"] = "critical";
    critical["sticky"] = false;
    critical["snooze"] = Json{{"enabled", true}};
    const RenderSpec criticalSpec = specOf(critical);
    EXPECT_EQ(criticalSpec.severity, NoticeSeverity::critical);
    EXPECT_TRUE(criticalSpec.sticky);
    EXPECT_EQ(criticalSpec.snooze, SnoozePolicy::disabled());

    Json sticky = base("notice");
    sticky["sub_kind"] = "Warning";
    sticky["sticky"] = true;
    sticky["snooze"] = Json{{"enabled", true}};
    const RenderSpec stickySpec = specOf(sticky);
    EXPECT_EQ(stickySpec.severity, NoticeSeverity::info);  // names are exact
    // The sub-kind follows the severity that was settled on, not the text that was sent.
    EXPECT_EQ(stickySpec.subKind, "info");
    EXPECT_TRUE(stickySpec.sticky);
    EXPECT_TRUE(stickySpec.snooze.enabled);  // a sticky notice keeps its snooze
    EXPECT_FALSE(stickySpec.degradedFrom);
}

TEST(RenderSpec, Polls) {
    Json many = Json::array();
    for (int i = 0; i < 25; ++i) many.push_back(question(i));
    // Questions past the twentieth are ignored and the poll is not degraded for having them.
    EXPECT_EQ(specOf(pollWith(many)).questions.size(), 20u);

    // An optional question of an unknown type is simply left out. Here it was the only one, and a
    // poll left with no questions degrades; beside a good question, as in the next case, the poll
    // survives.
    Json unknownOptional = question(1, "ranking");
    unknownOptional["required"] = false;
    EXPECT_EQ(specOf(pollWith(Json::array({unknownOptional}))).degradedFrom, QString("poll"));

    const RenderSpec one = specOf(pollWith(Json::array({question(1), unknownOptional})));
    EXPECT_FALSE(one.degradedFrom);
    ASSERT_EQ(one.questions.size(), 1u);
    EXPECT_EQ(one.questions[0].id, "q1");
    EXPECT_EQ(one.subKind, "general");

    struct Row {
        Json broken;
    };
    Json requiredText = question(2, "ranking");
    // Only a real boolean false makes a question optional. The text "false" leaves it required, so
    // it cannot be dropped quietly.
    requiredText["required"] = "false";
    // A question counts as required when it does not say otherwise. One that cannot be read, or an
    // entry that is no object at all, degrades the poll even with a good question beside it.
    const Row required[] = {{question(2, "ranking")}, {requiredText}, {"text"}, {nullptr}};
    for (const Row& row : required) {
        EXPECT_EQ(specOf(pollWith(Json::array({question(1), row.broken}))).degradedFrom, QString("poll")) << row.broken.dump();
    }
    EXPECT_TRUE(specOf(pollWith(Json::array())).degradedFrom);
    EXPECT_TRUE(specOf(pollWith(Json::object())).degradedFrom);

    Json stickyPoll = pollWith(Json::array({question(1)}));
    stickyPoll["sticky"] = true;
    stickyPoll["snooze"] = Json{{"enabled", true}};
    stickyPoll["anonymous"] = true;
    stickyPoll["sub_kind"] = "enps";
    const RenderSpec sticky = specOf(stickyPoll);
    // Sticky and snooze exclude each other in a poll, and sticky wins. A sticky notice, by
    // contrast, keeps its snooze.
    EXPECT_EQ(sticky.snooze, SnoozePolicy::disabled());
    EXPECT_TRUE(sticky.anonymous);
    EXPECT_EQ(sticky.subKind, "enps");
    EXPECT_EQ(sticky.effectivePrimaryLabel(), "Submit");
}

TEST(RenderSpec, Quizzes) {
    const Json single = Json{{"id", "s"}, {"qtype", "single"}, {"prompt", "P"},
                             {"options", Json::array({Json{{"id", "a"}, {"label", "A"}}, Json{{"id", "b"}, {"label", "B"}}})}};
    // Settings of the right kind but out of range are clamped: a 5 s limit rises to 30 s and a
    // pass mark of 0 to 1. The quiz also comes out sticky without asking for it.
    const RenderSpec quiz = specOf(quizWith(Json::array({single, question(2)}),
                                            Json{{"time_limit_s", 5}, {"pass_pct", 0}, {"reveal_answers", true},
                                                 {"retake", Json{{"enabled", true}, {"max_attempts", 3}}}}));
    ASSERT_FALSE(quiz.degradedFrom);
    ASSERT_TRUE(quiz.quiz);
    EXPECT_EQ(quiz.quiz->timeLimit, 30s);
    EXPECT_EQ(quiz.quiz->passPct, 1);
    EXPECT_TRUE(quiz.quiz->revealAnswers);
    EXPECT_EQ(quiz.quiz->retake, (QuizRetake{true, 3}));
    EXPECT_TRUE(quiz.sticky);
    EXPECT_EQ(quiz.subKind, "general");
    EXPECT_EQ(quiz.questions.size(), 2u);

    struct Row {
        Json rendering;
    };
    // A quiz is all or nothing: one question it cannot use degrades the whole rendering. So does a
    // setting that is missing or of the wrong kind, such as a time limit sent as text, where a
    // number out of range would have been clamped.
    const Row degraded[] = {
        {quizWith(Json::array({question(1), question(2, "open_text")}))},
        {quizWith(Json::array({question(1), question(2, "star")}))},
        {quizWith(Json::array({question(1), Json{{"qtype", "yes_no"}}}))},
        {quizWith(Json::array())},
        {quizWith(Json::array({question(1)}), Json{{"time_limit_s", 60}, {"pass_pct", 70}})},
        {quizWith(Json::array({question(1)}), Json{{"time_limit_s", "60"}, {"pass_pct", 70}, {"reveal_answers", true}})},
    };
    for (const Row& row : degraded) EXPECT_EQ(specOf(row.rendering).degradedFrom, QString("quiz")) << row.rendering.dump();

    Json fifty = Json::array();
    for (int i = 0; i < 50; ++i) fifty.push_back(question(i));
    // An open_text question would degrade the quiz if it were looked at, so the clean result shows
    // that the list is cut to 50 before the questions are judged.
    fifty.push_back(question(50, "open_text"));  // past the 50 read
    EXPECT_EQ(specOf(quizWith(fifty)).questions.size(), 50u);
}

// Parsing asks only for a URL with a scheme and a bearable length. Whether it may be opened is for
// LinkPolicy to say, which is why http, a user name, a port and even javascript: pass here.
TEST(RenderSpec, Links) {
    struct Row {
        std::string url;
        bool linkSpec;
    };
    const Row rows[] = {
        {"https://example.com/setup.pkg", true},
        {"http://example.com/setup.pkg", true},     // shown blocked later
        {"https://user@example.com/", true},
        {"https://example.com:8443/", true},
        {"javascript:alert(1)", true},
        {"setup.pkg", false},                       // no scheme
        {"https://example.com/" + std::string(2048 - 20, 'a'), true},
        {"https://example.com/" + std::string(2049 - 20, 'a'), false},
    };
    for (const Row& row : rows) {
        const RenderSpec rendering = specOf(linkTo(row.url));
        EXPECT_EQ(rendering.link.has_value(), row.linkSpec) << row.url.substr(0, 60);
        // A rendering is degraded exactly when its link was refused, so a link campaign is not
        // left without a link.
        EXPECT_EQ(rendering.degradedFrom.has_value(), !row.linkSpec) << row.url.substr(0, 60);
    }

    Json full = linkTo(" https://example.com/a ");
    full["link"]["label"] = "Get it";
    full["link"]["file_name"] = "a.pkg";
    // A bad size or digest is dropped alone and the link stays usable. The digest must be in lower
    // case, and a size of 0 is a valid value, as the second half of the test shows.
    full["link"]["size_bytes"] = -1;
    full["link"]["sha256"] = std::string(64, 'A');
    full["sticky"] = true;
    full["snooze"] = Json{{"enabled", true}};
    full["sub_kind"] = "installer";
    const RenderSpec rendering = specOf(full);
    ASSERT_TRUE(rendering.link);
    EXPECT_EQ(rendering.link->rawUrl, "https://example.com/a");
    EXPECT_EQ(rendering.link->label, QString("Get it"));
    EXPECT_EQ(rendering.link->fileName, QString("a.pkg"));
    EXPECT_EQ(rendering.link->sizeBytes, std::nullopt);
    EXPECT_EQ(rendering.link->sha256, std::nullopt);  // upper case
    EXPECT_EQ(rendering.snooze, SnoozePolicy::disabled());
    EXPECT_EQ(rendering.subKind, "installer");
    EXPECT_EQ(rendering.effectivePrimaryLabel(), "Open");

    full["link"]["sha256"] = std::string(64, 'a');
    full["link"]["size_bytes"] = 0;
    // Sub-kinds are matched by exact case too, and an unknown one becomes "document" for a link.
    full["sub_kind"] = "Installer";
    const RenderSpec kept = specOf(full);
    EXPECT_EQ(kept.link->sha256, QString(64, 'a'));
    EXPECT_EQ(kept.link->sizeBytes, 0);
    EXPECT_EQ(kept.subKind, "document");
}

// This cap is applied to the label shown and is separate from the 40-unit cut made in parsing. It
// counts whole characters, not UTF-16 units: 32 emoji fit although they take 64 units, and 33
// become 31 and an ellipsis.
TEST(RenderSpec, PrimaryLabelCap) {
    struct Row {
        QString text;
        QString expected;
    };
    // In the fourth row the first 31 characters are 30 letters and a blank; the blank is removed
    // before the ellipsis is added. Outer blanks are trimmed before counting, so the third row is
    // not cut.
    const Row rows[] = {
        {QString(33, 'x'), QString(31, 'x') + kEllipsis},
        {QString(32, 'x'), QString(32, 'x')},
        {"  " + QString(32, 'x') + "  ", QString(32, 'x')},
        {QString(30, 'x') + "  " + QString(5, 'y'), QString(30, 'x') + kEllipsis},  // blanks before the cut go
        {kEmoji.repeated(33), kEmoji.repeated(31) + kEllipsis},
        {kEmoji.repeated(32), kEmoji.repeated(32)},
        {"", ""},
    };
    for (const Row& row : rows) EXPECT_EQ(capPrimaryLabel(row.text), row.expected) << row.text;

    Json labelled = base("notice");
    // 33 letters pass the cut made in parsing, so the shortening seen here comes from
    // effectivePrimaryLabel().
    labelled["primary_label"] = toUtf8(QString(33, 'l'));
    EXPECT_EQ(specOf(labelled).effectivePrimaryLabel(), QString(31, 'l') + kEllipsis);
    labelled["type"] = "quiz";  // no settings: degraded, and a degraded rendering has no label of its own
    EXPECT_EQ(specOf(labelled).effectivePrimaryLabel(), "Acknowledge");
}

// Hostile renderings: each is repaired, degraded or shown blocked, never an error.
TEST(RenderSpec, HostileSpecs) {
    const LinkPolicy policy(QStringList{"example.com"});
    const std::string megabyte(1 << 20, 'm');
    Json thousands = Json::array();
    for (int i = 0; i < 10000; ++i) thousands.push_back(question(i));
    // Takes the rendering by value and returns it, so calls can be nested to set several members.
    const auto withMember = [](Json rendering, const char* key, Json value) {
        rendering[key] = std::move(value);
        return rendering;
    };
    const auto degraded = [](const char* from) {
        return [from](const RenderSpec& s) { EXPECT_EQ(s.degradedFrom, QString(from)); };
    };
    // The kind is captured by value because the parameter is gone by the time the check runs. The
    // policy is captured by reference and outlives the rows.
    const auto linkVerdict = [&policy](LinkVerdictKind kind) {
        return [&policy, kind](const RenderSpec& s) {
            // A failed ASSERT leaves only this lambda, so the remaining rows are still checked.
            ASSERT_TRUE(s.link);
            EXPECT_EQ(policy.evaluate(s).kind, kind);
        };
    };
    // These links parse, and the refusal comes from the policy. As a campaign link a mailto is
    // turned down for not being https; as a body link it is turned down for its parameters, and
    // the message must say so.
    const auto bodyLinkRefused = [&policy](const RenderSpec& s) {
        ASSERT_TRUE(s.link);
        EXPECT_EQ(policy.evaluate(s).kind, LinkVerdictKind::notHttps);
        EXPECT_FALSE(policy.allowsBodyLink(s.link->url));
        EXPECT_EQ(LinkPolicy::refusalOf(s.link->url), "Blocked: Unsupported mailto link parameters.");
    };
    struct Row {
        const char* name;
        Json rendering;
        std::function<void(const RenderSpec&)> check;
    };
    // A rendering must itself be an object, so a list holding a valid notice degrades. Line
    // breaks, broken escapes, backslashes and spaces in a URL already fail in parsing. The mailto
    // rows hide a parameter: %2561 decodes to %61 and then to "a", and %26 decodes to "&", so
    // looking at the raw text would miss it. A priority of 1e300 gives 0 and is not clamped to 100
    // as 250 is.
    const Row rows[] = {
        {"null", nullptr, degraded("(none)")},
        {"number", 42, degraded("(none)")},
        {"text", "notice", degraded("(none)")},
        {"list", Json::array({base("notice")}), degraded("(none)")},
        {"10,000 poll questions", pollWith(thousands), [](const RenderSpec& s) { EXPECT_EQ(s.questions.size(), 20u); }},
        {"10,000 quiz questions", quizWith(thousands), [](const RenderSpec& s) { EXPECT_EQ(s.questions.size(), 50u); }},
        {"1 MB title and body", withMember(withMember(base("notice"), "title", megabyte), "body_md", megabyte),
         [](const RenderSpec& s) {
             EXPECT_EQ(s.title.size(), 120);
             EXPECT_EQ(s.bodyMd->size(), 4000);
             EXPECT_TRUE(s.bodyMd->endsWith(kEllipsis));
         }},
        {"priority 1e300", withMember(base("notice"), "priority", 1e300), [](const RenderSpec& s) { EXPECT_EQ(s.priority, 0); }},
        {"month 13", withMember(withMember(base("notice"), "deadline_at", "2024-13-01"), "schedule", Json{{"start_at", "2024-13-01"}}),
         [](const RenderSpec& s) {
             EXPECT_EQ(s.deadlineAt, std::nullopt);
             // The impossible date is dropped, leaving a schedule equal to one with nothing set.
             EXPECT_EQ(s.schedule, Schedule{});
         }},
        {"URL with CR/LF", linkTo("https://example.com/a\r\nSet-Cookie: x=1"), degraded("link")},
        {"URL with %zz", linkTo("https://example.com/%zz"), degraded("link")},
        {"URL with a backslash", linkTo("https://example.com\\@evil.test/"), degraded("link")},
        {"URL with a space", linkTo("https://example.com/a b"), degraded("link")},
        {"mailto hiding attach as %2561ttach", linkTo("mailto:a@example.com?%2561ttach=/etc/passwd"), bodyLinkRefused},
        {"mailto hiding attach behind &amp;", linkTo("mailto:a@example.com?subject=x&amp;attach=/etc/passwd"),
         bodyLinkRefused},
        {"mailto hiding attach behind +", linkTo("mailto:a@example.com?body=hi%26+attach%3D/etc/passwd"), bodyLinkRefused},
        {"https on an allowed host", linkTo("HTTPS://Example.COM/setup.pkg"), linkVerdict(LinkVerdictKind::allowed)},
        {"http", linkTo("http://example.com/"), linkVerdict(LinkVerdictKind::notHttps)},
        {"user information", linkTo("https://user:pw@example.com/"), linkVerdict(LinkVerdictKind::malformed)},
        {"port 8443", linkTo("https://example.com:8443/"), linkVerdict(LinkVerdictKind::malformed)},
        {"other host", linkTo("https://example.org/"), linkVerdict(LinkVerdictKind::hostNotAllowed)},
    };
    for (const Row& row : rows) {
        // Names the row instead of dumping it, as some renderings here are megabytes long.
        SCOPED_TRACE(row.name);
        row.check(specOf(row.rendering));
    }
}

}  // namespace
