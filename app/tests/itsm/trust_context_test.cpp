/*
 * Checks how the sender details shown with a message are read from two optional JSON objects, one
 * for trust and one for branding. Every field is judged by itself: a value that is too long,
 * blank, of the wrong type or looks like markup is dropped, while the rest is kept. The company
 * name and the sent time then take a default, and the other fields stay empty.
 */
#include <gtest/gtest.h>

#include "app/itsm/model/trust_context.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

using jsonRead::Json;

const jsonRead::Instant kFallback = *jsonRead::parseDateTime("2026-01-02T03:04:05Z");

TEST(TrustContext, PlainShortTextsOnly) {
    struct Row {
        std::string team;
        bool kept;
    };
    // A "<" counts as markup only when a letter, "/", "!" or "?" follows it directly, so "a < b",
    // "we <3 IT" and a trailing "<" are kept. The length limit is 64 inclusive.
    const Row rows[] = {
        {std::string(64, 't'), true},
        {std::string(65, 't'), false},
        {"IT <b>Security</b>", false},
        {"IT </b>", false},
        {"<!-- x", false},
        {"<?php", false},
        {"a < b", true},
        {"we <3 IT", true},
        {"ends with <", true},
        {"line\n<script>", false},
    };
    for (const Row& row : rows) {
        const Json trust{{"sender_team", row.team}};
        const TrustContext context = TrustContext::fromJson(&trust, nullptr, kFallback);
        EXPECT_EQ(context.senderTeam.has_value(), row.kept) << row.team;
        if (row.kept) {
            EXPECT_EQ(*context.senderTeam, QString::fromStdString(row.team).trimmed());
        }
    }
}

TEST(TrustContext, FieldsAndTheirLimits) {
    // The offset is applied to the sent time, so 10:00 at +02:00 equals 08:00 UTC. 128 characters
    // of author name pass, while a reason of 161 is dropped whole, not shortened, and a team of
    // only spaces counts as absent.
    const Json trust{{"sent_at", "2026-05-01T10:00:00+02:00"}, {"author_name", std::string(128, 'a')},
                     {"audience_reason", std::string(161, 'r')}, {"campaign_ref", "CMP-0123ABCD"}, {"sender_team", "  "}};
    const Json branding{{"company_name", " Example Corp "}};
    const TrustContext context = TrustContext::fromJson(&trust, &branding, kFallback, QByteArray("png"));
    EXPECT_EQ(context.companyName, "Example Corp");
    EXPECT_EQ(context.sentAt, jsonRead::parseDateTime("2026-05-01T08:00:00Z"));
    EXPECT_EQ(context.authorName, QString(128, 'a'));
    EXPECT_EQ(context.audienceReason, std::nullopt);
    EXPECT_EQ(context.senderTeam, std::nullopt);
    EXPECT_EQ(context.campaignRef, QString("CMP-0123ABCD"));
    EXPECT_EQ(context.logoBytes, QByteArray("png"));

    // Month 13 can't be parsed, so the caller's fallback instant is used.
    const Json wrong{{"sent_at", "2026-13-01T00:00:00Z"}};
    const Json longName{{"company_name", std::string(65, 'c')}};
    const TrustContext fallback = TrustContext::fromJson(&wrong, &longName, kFallback);
    EXPECT_EQ(fallback.companyName, "Your organization");
    EXPECT_EQ(fallback.sentAt, kFallback);
    EXPECT_EQ(fallback.logoBytes, std::nullopt);

    // An array where an object belongs is treated like an empty one instead of throwing.
    const Json list = Json::array({1});
    EXPECT_EQ(TrustContext::fromJson(&list, &list, kFallback).companyName, "Your organization");
}

TEST(TrustContext, CompanyNameFromTheBranding) {
    struct Row {
        Json branding;
        const char* name;
    };
    // The nullptr row is a JSON null behind a valid pointer, unlike the null pointer passed for
    // trust below.
    const Row rows[] = {
        {Json{{"company_name", "Acme Ltd"}}, "Acme Ltd"},
        {Json::object(), "Your organization"},
        {nullptr, "Your organization"},
        {Json{{"company_name", "  "}}, "Your organization"},
        {Json{{"company_name", std::string(64, 'x')}}, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
        {Json{{"company_name", std::string(121, 'x')}}, "Your organization"},
        {Json{{"company_name", "<b>Acme</b>"}}, "Your organization"},
        {Json{{"company_name", 7}}, "Your organization"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(TrustContext::fromJson(nullptr, &row.branding, kFallback).companyName, row.name) << row.branding.dump();
    }
}

TEST(TrustContext, CampaignReferences) {
    struct Row {
        Json sent;
        std::optional<QString> kept;
    };
    // Kept only as "CMP-" and exactly eight upper-case hexadecimal digits. Unlike the texts above,
    // it is neither trimmed nor changed in case.
    const Row rows[] = {
        {"CMP-0123ABCD", QString("CMP-0123ABCD")},
        {"cmp-0123abcd", std::nullopt},
        {" CMP-0123ABCD", std::nullopt},  // not trimmed
        {"CMP-0123ABC", std::nullopt},
        {"CMP-0123ABCDE", std::nullopt},
        {"CMP-0123ABCG", std::nullopt},
        {12345678, std::nullopt},
    };
    for (const Row& row : rows) {
        const Json trust{{"campaign_ref", row.sent}};
        EXPECT_EQ(TrustContext::fromJson(&trust, nullptr, kFallback).campaignRef, row.kept) << row.sent.dump();
    }

    struct IdRow {
        const char* id;
        const char* reference;
    };
    // Dashes are removed, then the first eight characters are upper-cased, so "ab-cd-ef-01-23"
    // gives ABCDEF01. Fewer than eight characters, or one that isn't hexadecimal, gives "unknown".
    const IdRow ids[] = {
        {"3f2a9c1e-77aa-4b1c-9d2e-0a1b2c3d4e5f", "CMP-3F2A9C1E"},
        {"ab-cd-ef-01-23", "CMP-ABCDEF01"},
        {"abc123", "unknown"},
        {"zz2a9c1e77", "unknown"},
        {"", "unknown"},
    };
    for (const IdRow& row : ids) EXPECT_EQ(TrustContext::campaignRefFor(row.id), row.reference) << row.id;
}

}  // namespace
