#pragma once
// What a campaign says and how it behaves, validated from the console's `render_spec` object.
// Reading never fails: defects that leave the message meaningful are repaired (a long title is
// cut, an unknown sub-kind takes the type's default); defects that make the declared type
// unusable turn it into a plain information notice that still shows the title and body and says
// it cannot be shown in full (`degradedFrom` set).

#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/itsm/model/answers.h"
#include "app/itsm/model/json_read.h"
#include "app/itsm/model/quiz_result.h"

enum class CampaignType { notice, poll, link, quiz };
enum class NoticeSeverity { info, warning, critical };

// The enumerator whose name equals the text exactly.
std::optional<CampaignType> parseCampaignType(const QString& text);
std::optional<NoticeSeverity> parseNoticeSeverity(const QString& text);
QString wireName(CampaignType type);
QString wireName(NoticeSeverity severity);

struct Sender {
    QString team;  // at most 64 UTF-16 units
    bool verified = false;

    static Sender fallback() { return {QStringLiteral("IT"), false}; }
    bool operator==(const Sender&) const = default;
};

struct SnoozePolicy {
    bool enabled = false;
    int maxCount = 3;                          // 1 to 10
    std::chrono::seconds interval{3600};       // 60 s to 86400 s

    static SnoozePolicy disabled() { return {}; }
    bool operator==(const SnoozePolicy&) const = default;
};

struct Schedule {
    std::optional<jsonRead::Instant> startAt;
    std::optional<jsonRead::Instant> expireAt;

    bool operator==(const Schedule&) const = default;
};

struct LinkTarget {
    QUrl url;
    QString rawUrl;  // as received, trimmed
    std::optional<QString> label;
    std::optional<QString> fileName;
    std::optional<std::int64_t> sizeBytes;  // not negative
    std::optional<QString> sha256;          // 64 lower-case hexadecimal digits

    bool operator==(const LinkTarget&) const = default;
};

struct QuizSettings {
    std::chrono::seconds timeLimit{30};  // 30 s to 3600 s
    int passPct = 1;                     // 1 to 100
    bool revealAnswers = false;
    QuizRetake retake;

    bool operator==(const QuizSettings&) const = default;
};

struct RenderSpec {
    QString id;
    std::int64_t rev = 1;
    CampaignType type = CampaignType::notice;
    QString subKind;
    std::optional<NoticeSeverity> severity;  // notices only
    Sender sender = Sender::fallback();
    QString title;                  // never empty, at most 120 UTF-16 units
    std::optional<QString> bodyMd;  // at most 4000 UTF-16 units
    bool sticky = false;
    int priority = 0;  // 0 to 100
    SnoozePolicy snooze;
    Schedule schedule;
    std::optional<jsonRead::Instant> deadlineAt;
    std::optional<QString> primaryLabel;  // at most 40 UTF-16 units
    bool anonymous = false;               // polls only
    std::vector<Question> questions;      // polls and quizzes
    std::optional<LinkTarget> link;
    std::optional<QuizSettings> quiz;
    std::optional<QString> degradedFrom;  // the declared type, or "(none)"

    // Any decoded value, null included.
    static RenderSpec fromJson(const jsonRead::Json* value);
    // The received object as a record keeps it: a title or body past its cap is cut as reading
    // cuts it, so a record never holds more than it can show and reads back the same. Questions
    // are cut to their bounds (`QuestionBounds`); `questionsCut` tells whether any was over.
    static jsonRead::Json boundedForStorage(jsonRead::Json value, bool* questionsCut = nullptr);

    // The primary button's label: the console's, else the type's default, capped.
    QString effectivePrimaryLabel() const;

    bool operator==(const RenderSpec&) const = default;

    // A notice of critical severity (cards and the queue treat it apart).
    bool isCriticalNotice() const { return type == CampaignType::notice && severity == NoticeSeverity::critical; }
};

// The trimmed text; past 32 code points its first 31 without trailing blanks, then "…".
QString capPrimaryLabel(const QString& text);
