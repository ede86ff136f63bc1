#include "app/service/log_masking.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/service/masking_rows.h"

namespace {

TEST(MaskSecrets, Table) {
    for (const MaskingRow& row : maskingRows()) {
        const QString masked = maskSecrets(row.input);
        EXPECT_EQ(masked, row.masked) << row.name;
        for (const QString& secret : row.secrets) EXPECT_FALSE(masked.contains(secret)) << row.name << ": " << secret.toStdString();
        EXPECT_EQ(maskSecrets(masked), masked) << row.name << ": masking again changes the text";
    }
}

TEST(MaskSecrets, AFailingStepHidesTheWholeText) {
    using log_masking_detail::MaskingStep;
    std::vector<MaskingStep> steps = log_masking_detail::maskingSteps();
    steps.insert(steps.begin() + 2, [](const QString&) -> QString { throw std::runtime_error("step failed"); });
    EXPECT_EQ(log_masking_detail::runMaskingSteps("token=abc plain", steps), QString::fromLatin1(kUncheckedLogText));
}

TEST(MaskSecrets, FieldsMatchedOnTheLowerCasedTextKeepTheOriginalCase) {
    EXPECT_EQ(_maskFields("Token: ABC ok", "token: abc ok"), "Token: <hidden> ok");
    // Lower-casing that changes the length falls back to a case-insensitive match on the text.
    const QString text = QString::fromUtf8("\xC4\xB0 Token: ABC");  // capital I with dot lower-cases to two units
    ASSERT_NE(text.toLower().size(), text.size());
    EXPECT_EQ(_maskFields(text, text.toLower()), QString::fromUtf8("\xC4\xB0 Token: <hidden>"));
}

TEST(RedactForLog, Table) {
    struct Case {
        const char* name;
        QString input;
        QString redacted;
    };
    const QString longText = QString("word ").repeated(100);
    const Case cases[] = {
        {"jwt", "got " + kJwt, "got <redacted>"},
        {"bearer", "header bearer abc.def", "header Bearer <redacted>"},
        {"pair", "failed: password=hunter2, user_key: 42_k", "failed: password=<redacted>, user_key: <redacted>"},
        {"quoted pair", R"(body {"token": "t1"})", R"(body {"token": <redacted>)"},
        {"query", "GET https://h.example/a/b?x=1#frag failed", "GET https://h.example/a/b?<redacted> failed"},
        {"user folders", "open /Users/alice/x and /home/bob/y and C:\\Users\\carol\\z",
         "open /Users/<user>/x and /home/<user>/y and C:\\Users\\<user>\\z"},
        {"email", "sent to a.b+c@mail.example.com", "sent to <email>"},
        {"long key", "key " + QString(44, 'A') + "==", "key <redacted>"},
        {"line breaks", "  one\r\ntwo\n\nthree  ", "one two three"},
        {"500 characters", longText, longText.left(300) + "..."},
    };
    for (const Case& c : cases) EXPECT_EQ(redactForLog(c.input), c.redacted) << c.name;
    EXPECT_EQ(redactForLog(QString("word ").repeated(100)).size(), 303);
}

}  // namespace
