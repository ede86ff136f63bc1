#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>

#include "app/itsm/model/link_policy.h"
#include "app/itsm/model/percent_decode.h"
#include "app/itsm/model/public_suffix_table.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

using jsonRead::Json;

bool holds(std::span<const std::string_view> set, std::string_view name) {
    return std::find(set.begin(), set.end(), name) != set.end();
}

TEST(PublicSuffixTable, IsTheWholeListWithItsDate) {
    const PublicSuffixRules& table = publicSuffixRules();
    EXPECT_FALSE(table.exceptions.empty());
    EXPECT_FALSE(table.wildcardBases.empty());
    EXPECT_FALSE(table.rules.empty());
    EXPECT_TRUE(QRegularExpression("^20\\d\\d-[01]\\d-[0-3]\\d$").match(QString::fromLatin1(table.listDate.data(), table.listDate.size())).hasMatch())
        << table.listDate;
    // Rules of one and two labels, from both sections, and internationalised ones in ASCII.
    EXPECT_TRUE(holds(table.rules, "com"));
    EXPECT_TRUE(holds(table.rules, "co.uk"));
    EXPECT_TRUE(holds(table.rules, "github.io"));
    EXPECT_TRUE(holds(table.rules, "xn--55qx5d.cn"));
    EXPECT_TRUE(holds(table.wildcardBases, "ck"));
    EXPECT_TRUE(holds(table.exceptions, "www.ck"));
    for (const auto* set : {&table.exceptions, &table.wildcardBases, &table.rules}) {
        for (std::string_view rule : *set) {
            ASSERT_TRUE(std::all_of(rule.begin(), rule.end(), [](char c) { return c > 0x20 && c < 0x7f && c != '*' && c != '!'; }))
                << rule;
        }
    }
}

TEST(LinkPolicy, PublicSuffixOf) {
    struct Row {
        const char* host;
        std::optional<QString> suffix;
    };
    const Row rows[] = {
        {"www.example.com", QString("com")},
        {"x.co.uk", QString("co.uk")},
        {"me.github.io", QString("github.io")},      // private section
        {"city.kawasaki.jp", QString("kawasaki.jp")},  // an exception answers without its first label
        {"www.city.kawasaki.jp", QString("kawasaki.jp")},
        {"a.b.ck", QString("b.ck")},                   // wildcard rule
        {"www.ck", QString("ck")},
        {"shop.xn--55qx5d.cn", QString("xn--55qx5d.cn")},  // an internationalised rule in ASCII
        {"server.intranet", std::nullopt},             // no default rule
        {"", std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(LinkPolicy::publicSuffixOf(row.host), row.suffix) << row.host;
}

TEST(LinkPolicy, HostAllowedByTheAllowList) {
    struct Row {
        QStringList allowList;
        const char* host;
        bool allowed;
    };
    const Row rows[] = {
        {{"*.example.com"}, "a.b.example.com", true},
        {{"*.example.com"}, "x.example.com", true},
        {{"*.example.com"}, "example.com", false},
        {{"*.example.com"}, "badexample.com", false},
        {{"*.example.com"}, "A.Example.COM.", true},
        {{" Intranet.Example.COM.. "}, "intranet.example.com", true},
        {{"Intranet.Example.COM."}, "a.intranet.example.com", false},
        // a wildcard never reaches across a public suffix, whatever its section or length
        {{"*.co.uk"}, "x.co.uk", false},
        {{"*.co.uk"}, "a.b.co.uk", false},
        {{"*.co.uk"}, "x.co.uk.", false},  // a trailing dot changes nothing
        {{"*.com"}, "a.com", false},
        {{"*.com"}, "a.b.com", false},
        {{"*.github.io"}, "me.github.io", false},
        {{"*.uk"}, "a.co.uk", false},
        {{"*.ck"}, "a.b.ck", false},
        {{"*.xn--55qx5d.cn"}, "shop.xn--55qx5d.cn", false},
        {{"*.kawasaki.jp"}, "city.kawasaki.jp", false},
        {{"*.city.kawasaki.jp"}, "www.city.kawasaki.jp", true},  // the exception makes it registrable
        {{"*.intranet"}, "a.intranet", true},                   // a suffix the list does not know
        {{"*.co.uk", "x.co.uk"}, "x.co.uk", true},              // a later exact entry still matches
        {{"*."}, "a.com", false},
        {{"*.bücher.de"}, "shop.xn--bcher-kva.de", false},      // entries are not converted to ASCII
        {{"example.com"}, "", false},
        {{"example.com"}, " . ", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(LinkPolicy(row.allowList).hostAllowed(row.host), row.allowed) << row.allowList.join(",") << " / " << row.host;
    }
    EXPECT_EQ(LinkPolicy({" ", ".", "A.com."}).allowList(), QStringList{"a.com"});
    EXPECT_EQ(LinkPolicy({"a.com"}), LinkPolicy({"A.COM"}));
}

TEST(LinkPolicy, StrictHttpsText) {
    struct Row {
        QString text;
        bool strict;
    };
    const Row rows[] = {
        {"https://a.com", true},
        {"HTTPS://a.com/path?q=1#f", true},
        {"https://a.com:443/x", true},
        {"https://a.com:8443/x", false},
        {"https://a.com/x y", false},
        {"https://a.com/x" + QString(QChar(0xA0)) + "y", false},
        {"https://a.com/x" + QString(QChar(0xFEFF)) + "y", false},   // white space to ECMAScript
        {"https://a.com/x" + QString(QChar(0x85)) + "y", true},      // not white space to ECMAScript
        {"https://a.com/x" + QString(QChar(0x2028)) + "y", false},
        {"https://a.com/a\\b", false},
        {"https://a.com/\"x\"", false},
        {"https://a.com/<x>", false},
        {"https://a.com\n", false},
        {"https://a_b.com/", false},
        {"https://user@a.com/", false},
        {"https://", false},
        {"https:/a.com", false},
        {"http://a.com", false},
    };
    for (const Row& row : rows) EXPECT_EQ(LinkPolicy::isStrictHttps(row.text), row.strict) << row.text;

    EXPECT_TRUE(LinkPolicy::hasAsciiPrefix("HTTPS:x"));
    EXPECT_TRUE(LinkPolicy::hasAsciiPrefix("hTtPs:"));
    EXPECT_FALSE(LinkPolicy::hasAsciiPrefix("https"));
    EXPECT_FALSE(LinkPolicy::hasAsciiPrefix(QString(QChar(0xFF48)) + "ttps:"));  // a full-width letter
    EXPECT_EQ(LinkPolicy::asciiLower(QString("AbC") + QChar(0xC9) + QChar(0x130)), QString("abc") + QChar(0xC9) + QChar(0x130));
}

RenderSpec linkSpec(const QString& raw) {
    RenderSpec rendering;
    rendering.id = "c-7";
    rendering.type = CampaignType::link;
    rendering.subKind = "installer";
    rendering.link = LinkTarget{QUrl(raw), raw, std::nullopt, QString("setup.pkg"), 12, QString(64, 'a')};
    return rendering;
}

TEST(LinkPolicy, EvaluateALinkCampaign) {
    const LinkPolicy policy({"downloads.example.com"});
    struct Row {
        QString url;
        LinkVerdictKind kind;
    };
    const Row rows[] = {
        {"HTTPS://downloads.example.com/setup.pkg", LinkVerdictKind::allowed},
        {"https://downloads.example.com:443/setup.pkg", LinkVerdictKind::allowed},
        {"https://downloads.example.com:8443/setup.pkg", LinkVerdictKind::malformed},
        {"https://me@downloads.example.com/setup.pkg", LinkVerdictKind::malformed},
        {"http://downloads.example.com/setup.pkg", LinkVerdictKind::notHttps},
        {"https://downloads.example.com/set up.pkg", LinkVerdictKind::malformed},
        {"https://cdn.example.com/setup.pkg", LinkVerdictKind::hostNotAllowed},
        {"mailto:a@example.com", LinkVerdictKind::notHttps},
    };
    for (const Row& row : rows) {
        const LinkVerdict verdict = policy.evaluate(linkSpec(row.url));
        EXPECT_EQ(verdict.kind, row.kind) << row.url;
        EXPECT_EQ(verdict.intent.has_value(), row.kind == LinkVerdictKind::allowed) << row.url;
        EXPECT_EQ(verdict.target.rawUrl, row.url);
    }
    EXPECT_EQ(policy.evaluate(RenderSpec{}).kind, LinkVerdictKind::malformed);  // no link at all

    const LinkVerdict allowed = policy.evaluate(linkSpec("https://downloads.example.com/setup.pkg?v=2"));
    ASSERT_TRUE(allowed.intent);
    EXPECT_EQ(allowed.intent->toJson().dump(),
              R"({"url":"https://downloads.example.com/setup.pkg?v=2","campaign_id":"c-7","sub_kind":"installer","file_name":"setup.pkg","sha256":")" +
                  std::string(64, 'a') + R"("})");
    const LinkOpenIntent bare{QUrl("https://a.com"), "c", "document", std::nullopt, std::nullopt};
    EXPECT_EQ(bare.toJson().dump(), R"({"url":"https://a.com","campaign_id":"c","sub_kind":"document"})");
}

TEST(LinkPolicy, BodyLinks) {
    const LinkPolicy policy({"*.example.com", "example.org"});
    struct Row {
        const char* uri;
        bool allowed;
    };
    const Row rows[] = {
        {"mailto:a@example.com,b@example.org?subject=Hi&body=Hello%20there", true},
        {"MAILTO:a@example.com?SUBJECT=x", true},
        {"mailto:a%40example.com", true},
        {"mailto:a@example.com?subject=x&amp;body=y", true},
        {"mailto:a@example.com?subject=100%25&body=a+b", true},
        {"mailto:a@example.com?subject", true},
        {"mailto:a@example.com?", true},
        {"mailto:a@example.com?cc=b@example.com,%20c@example.com&bcc=", true},
        {"mailto:a@example.com?cc=not-an-address", false},
        {"mailto:a@example.com?attach=/etc/passwd", false},
        {"mailto:a@example.com?Attachment=/etc/passwd", false},
        {"mailto:a@example.com?body=x%26attachment%3D%2Fetc%2Fpasswd", false},
        {"mailto:a@example.com?body=x%3B%20ATTACH%20=y", false},
        {"mailto:a@example.com?body=%2526attach%253Dx", false},  // only after a second decoding
        {"mailto:a@example.com?body=x%26+attach%3Dy", false},    // "+" is a blank
        {"mailto:a@example.com?from=x", false},
        {"mailto:a@example.com?%2573ubject=x", false},  // a name encoded twice
        {"mailto:a@example.com?subject=%00", false},
        {"mailto:a@example.com?subject=%C0%AF", false},
        {"mailto:a@example.com?subject=%25zz", true},   // "%zz" only after a second decoding: not a name, not an attachment
        {"mailto:?to=a@example.com", false},
        {"mailto:not an address", false},
        {"https://www.example.com/page", true},
        {"https://example.com/page", false},
        {"https://example.org:443/x", true},
        {"https://example.org:8443/x", false},
        {"https://me@example.org/x", false},
        {"http://example.org/x", false},
        {"ftp://example.org/x", false},
        {"javascript:alert(1)", false},
    };
    for (const Row& row : rows) {
        const QUrl uri(QString::fromUtf8(row.uri), QUrl::StrictMode);
        EXPECT_EQ(policy.allowsBodyLink(uri), row.allowed) << row.uri;
    }
    EXPECT_FALSE(policy.allowsBodyLink(QUrl()));
}

TEST(LinkPolicy, RefusalTexts) {
    EXPECT_EQ(LinkPolicy::refusalOf(QUrl("MailTo:a@b.c?attach=x")), "Blocked: Unsupported mailto link parameters.");
    EXPECT_EQ(LinkPolicy::refusalOf(QUrl("https://evil.test/")), "Blocked: Link domain is not on your organisation's allowlist.");
    EXPECT_EQ(LinkPolicy::refusalOf(QUrl("file:///etc/passwd")), "Blocked: Unsupported link type.");
}

TEST(PercentDecode, RefusesWhatDoesNotDecodeCleanly) {
    struct Row {
        QString text;
        std::optional<QString> decoded;
    };
    const Row rows[] = {
        {"plain", QString("plain")},
        {"a%20b", QString("a b")},
        {"100%25", QString("100%")},
        {"%2561", QString("%61")},  // once only
        {"%E2%82%AC", QString(QChar(0x20AC))},
        {"%e2%82%ac", QString(QChar(0x20AC))},
        {"%zz", std::nullopt},
        {"%", std::nullopt},
        {"ab%4", std::nullopt},
        {"%00", std::nullopt},
        {QString("a") + QChar(0), std::nullopt},
        {"%C0%AF", std::nullopt},     // overlong
        {"%ED%A0%80", std::nullopt},  // a surrogate
        {"%E2%82", std::nullopt},     // cut short
        {QString(QChar(0xD800)), std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(percentDecodeStrict(row.text), row.decoded) << row.text;
}

}  // namespace
