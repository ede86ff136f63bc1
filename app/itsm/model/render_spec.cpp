#include "app/itsm/model/render_spec.h"

#include <algorithm>

#include "app/shell/model/safe_text.h"

using jsonRead::Json;

namespace {

constexpr qsizetype kTitleMax = 120;
constexpr qsizetype kBodyMax = 4000;
constexpr qsizetype kTeamMax = 64;
constexpr qsizetype kPrimaryLabelMax = 40;
constexpr qsizetype kUrlMax = 2048;
constexpr std::size_t kPollQuestionsRead = 20;
constexpr std::size_t kQuizQuestionsRead = 50;

constexpr const char16_t* kTypeNames[] = {u"notice", u"poll", u"link", u"quiz"};
constexpr const char16_t* kSeverityNames[] = {u"info", u"warning", u"critical"};

const QString kMissingTitle = QStringLiteral("You have a new message");
const QString kDegradedBody =
    QStringLiteral("This message could not be shown in full here. Open Varn Inbox from the tray icon to read it.");

template <typename Enum, std::size_t N>
std::optional<Enum> byName(const QString& text, const char16_t* const (&names)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (text == QStringView(names[i])) return static_cast<Enum>(i);
    }
    return std::nullopt;
}

const Json* at(const Json* object, const char* key) { return jsonRead::member(object, key); }
std::optional<QString> textAt(const Json* object, const char* key) { return jsonRead::readNonEmptyString(at(object, key)); }
std::optional<std::int64_t> intAt(const Json* object, const char* key) { return jsonRead::readInt(at(object, key)); }
std::optional<bool> boolAt(const Json* object, const char* key) { return jsonRead::readBool(at(object, key)); }

std::optional<QString> rawTextAt(const Json* object, const char* key) {
    const Json* value = at(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return QString::fromStdString(value->get_ref<const std::string&>());
}

// The first `max` units of the text, one fewer when the last kept one would split a pair.
QString leftWhole(const QString& text, qsizetype max) {
    if (text.size() <= max) return text;
    qsizetype keep = max;
    if (keep >= 1 && text.at(keep - 1).isHighSurrogate()) keep -= 1;
    return text.left(keep);
}

bool isAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// "^[A-Za-z][A-Za-z0-9+.-]*:"
bool beginsWithScheme(const QString& text) {
    if (text.isEmpty() || !isAsciiLetter(text.front())) return false;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u':') return true;
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != u'+' && c != u'.' && c != u'-') return false;
    }
    return false;
}

// "^[a-f0-9]{64}$"
bool isLowerHexDigest(const QString& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](QChar c) { return isAsciiDigit(c) || (c >= u'a' && c <= u'f'); });
}

template <typename T>
T clampTo(std::optional<std::int64_t> value, std::int64_t fallback, std::int64_t low, std::int64_t high) {
    return static_cast<T>(std::clamp(value.value_or(fallback), low, high));
}

SnoozePolicy snoozeOf(const Json* value) {
    const Json* object = jsonRead::readMap(value);
    if (boolAt(object, "enabled") != true) return SnoozePolicy::disabled();
    return {true, clampTo<int>(intAt(object, "max_count"), 3, 1, 10),
            std::chrono::seconds(clampTo<std::int64_t>(intAt(object, "interval_s"), 3600, 60, 86400))};
}

Sender senderOf(const Json* value) {
    const Json* object = jsonRead::readMap(value);
    const std::optional<QString> team = textAt(object, "team");
    if (!team) return Sender::fallback();
    return {leftWhole(*team, kTeamMax), boolAt(object, "verified").value_or(false)};
}

// The members every type reads, and what the type-specific steps decide.
struct Reading {
    RenderSpec rendering;
    std::int64_t schemaVersion = 0;
    std::optional<QString> type;
    std::optional<QString> subKind;
};

Reading readCommon(const Json* object) {
    Reading reading;
    RenderSpec& rendering = reading.rendering;
    reading.schemaVersion = intAt(object, "schema_version").value_or(0);
    rendering.id = textAt(object, "id").value_or(QString());
    rendering.rev = intAt(object, "rev").value_or(1);
    rendering.title = SafeText::cut(textAt(object, "title").value_or(kMissingTitle), kTitleMax);
    if (std::optional<QString> body = rawTextAt(object, "body_md"); body && !body->trimmed().isEmpty()) {
        rendering.bodyMd = SafeText::cut(*body, kBodyMax);
    }
    rendering.sender = senderOf(at(object, "sender"));
    rendering.sticky = boolAt(object, "sticky").value_or(false);
    rendering.priority = clampTo<int>(intAt(object, "priority"), 0, 0, 100);
    rendering.snooze = snoozeOf(at(object, "snooze"));
    const Json* schedule = jsonRead::readMap(at(object, "schedule"));
    rendering.schedule = {jsonRead::readDateTime(at(schedule, "start_at")), jsonRead::readDateTime(at(schedule, "expire_at"))};
    rendering.deadlineAt = jsonRead::readDateTime(at(object, "deadline_at"));
    if (std::optional<QString> label = textAt(object, "primary_label")) rendering.primaryLabel = leftWhole(*label, kPrimaryLabelMax);
    reading.type = rawTextAt(object, "type");
    reading.subKind = rawTextAt(object, "sub_kind");
    return reading;
}

RenderSpec degraded(const Reading& reading) {
    RenderSpec rendering;
    const RenderSpec& read = reading.rendering;
    rendering.id = read.id;
    rendering.rev = read.rev;
    rendering.type = CampaignType::notice;
    rendering.severity = NoticeSeverity::info;
    rendering.subKind = QStringLiteral("info");
    rendering.sender = read.sender;
    rendering.title = read.title;
    rendering.bodyMd = read.bodyMd ? read.bodyMd : kDegradedBody;
    rendering.priority = read.priority;
    rendering.snooze = read.snooze;
    rendering.schedule = read.schedule;
    rendering.deadlineAt = read.deadlineAt;
    rendering.degradedFrom = reading.type.value_or(QStringLiteral("(none)"));
    return rendering;
}

QString oneOf(const std::optional<QString>& text, std::initializer_list<const char16_t*> allowed, const char16_t* fallback) {
    if (text) {
        for (const char16_t* name : allowed) {
            if (*text == QStringView(name)) return *text;
        }
    }
    return QString::fromUtf16(fallback);
}

std::optional<RenderSpec> readNotice(Reading reading) {
    RenderSpec& rendering = reading.rendering;
    const NoticeSeverity severity =
        (reading.subKind ? parseNoticeSeverity(*reading.subKind) : std::nullopt).value_or(NoticeSeverity::info);
    rendering.severity = severity;
    rendering.subKind = wireName(severity);
    if (severity == NoticeSeverity::critical) {
        rendering.sticky = true;
        rendering.snooze = SnoozePolicy::disabled();
    }
    return rendering;
}

// A question that failed counts as required unless it says `"required": false`.
bool failedQuestionRequired(const Json& element) {
    if (jsonRead::readMap(element) == nullptr) return true;
    return jsonRead::readBool(at(&element, "required")).value_or(true);
}

std::optional<RenderSpec> readPoll(Reading reading, const Json* object) {
    RenderSpec& rendering = reading.rendering;
    const Json* list = jsonRead::readList(at(object, "questions"));
    if (list == nullptr || list->empty()) return std::nullopt;
    const std::size_t count = std::min(list->size(), kPollQuestionsRead);
    for (std::size_t i = 0; i < count; ++i) {
        const Json& element = (*list)[i];
        if (std::optional<Question> question = Question::tryParse(&element)) {
            rendering.questions.push_back(std::move(*question));
        } else if (failedQuestionRequired(element)) {
            return std::nullopt;
        }
    }
    if (rendering.questions.empty()) return std::nullopt;
    rendering.subKind = oneOf(reading.subKind, {u"csat", u"tracking", u"opinion", u"enps", u"general"}, u"general");
    if (rendering.sticky) rendering.snooze = SnoozePolicy::disabled();
    rendering.anonymous = boolAt(object, "anonymous").value_or(false);
    return rendering;
}

std::optional<RenderSpec> readLink(Reading reading, const Json* object) {
    RenderSpec& rendering = reading.rendering;
    const Json* link = jsonRead::readMap(at(object, "link"));
    const std::optional<QString> raw = textAt(link, "url");
    if (!raw || raw->size() > kUrlMax || !beginsWithScheme(*raw)) return std::nullopt;
    QUrl url(*raw, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    // A URL that is not strict https still makes a link: the link policy shows it blocked.
    LinkTarget target{std::move(url), *raw, textAt(link, "label"), textAt(link, "file_name"), std::nullopt, std::nullopt};
    if (std::optional<std::int64_t> size = intAt(link, "size_bytes"); size && *size >= 0) target.sizeBytes = size;
    if (std::optional<QString> digest = textAt(link, "sha256"); digest && isLowerHexDigest(*digest)) target.sha256 = digest;
    rendering.link = std::move(target);
    rendering.subKind = oneOf(reading.subKind, {u"installer", u"document"}, u"document");
    if (rendering.sticky) rendering.snooze = SnoozePolicy::disabled();
    return rendering;
}

bool gradable(QuestionType type) {
    return type == QuestionType::single || type == QuestionType::multiple || type == QuestionType::yesNo;
}

std::optional<RenderSpec> readQuiz(Reading reading, const Json* object) {
    RenderSpec& rendering = reading.rendering;
    const Json* settings = jsonRead::readMap(at(object, "quiz"));
    const std::optional<std::int64_t> timeLimit = intAt(settings, "time_limit_s");
    const std::optional<std::int64_t> passPct = intAt(settings, "pass_pct");
    const std::optional<bool> reveal = boolAt(settings, "reveal_answers");
    if (!timeLimit || !passPct || !reveal) return std::nullopt;
    const Json* list = jsonRead::readList(at(object, "questions"));
    if (list == nullptr || list->empty()) return std::nullopt;
    const std::size_t count = std::min(list->size(), kQuizQuestionsRead);
    for (std::size_t i = 0; i < count; ++i) {
        std::optional<Question> question = Question::tryParse(&(*list)[i]);
        if (!question || !gradable(question->qtype)) return std::nullopt;
        rendering.questions.push_back(std::move(*question));
    }
    rendering.sticky = true;
    rendering.subKind = oneOf(reading.subKind, {u"security_awareness", u"general"}, u"general");
    rendering.quiz = QuizSettings{std::chrono::seconds(std::clamp<std::int64_t>(*timeLimit, 30, 3600)),
                             static_cast<int>(std::clamp<std::int64_t>(*passPct, 1, 100)), *reveal,
                             QuizRetake::parse(at(settings, "retake"))};
    return rendering;
}

}  // namespace

std::optional<CampaignType> parseCampaignType(const QString& text) { return byName<CampaignType>(text, kTypeNames); }
std::optional<NoticeSeverity> parseNoticeSeverity(const QString& text) { return byName<NoticeSeverity>(text, kSeverityNames); }
QString wireName(CampaignType type) { return QString::fromUtf16(kTypeNames[static_cast<int>(type)]); }
QString wireName(NoticeSeverity severity) { return QString::fromUtf16(kSeverityNames[static_cast<int>(severity)]); }

RenderSpec RenderSpec::fromJson(const Json* value) {
    const Json* object = jsonRead::readMap(value);  // anything else reads as an empty object
    Reading reading = readCommon(object);
    const std::optional<CampaignType> type = reading.type ? parseCampaignType(*reading.type) : std::nullopt;
    if (reading.schemaVersion != 2 || !type) return degraded(reading);
    reading.rendering.type = *type;
    std::optional<RenderSpec> rendering;
    switch (*type) {
    case CampaignType::notice: rendering = readNotice(reading); break;
    case CampaignType::poll: rendering = readPoll(reading, object); break;
    case CampaignType::link: rendering = readLink(reading, object); break;
    case CampaignType::quiz: rendering = readQuiz(reading, object); break;
    }
    return rendering ? std::move(*rendering) : degraded(reading);
}

Json RenderSpec::boundedForStorage(Json value, bool* questionsCut) {
    if (questionsCut != nullptr) *questionsCut = false;
    if (!value.is_object()) return value;
    if (const auto questions = value.find("questions"); questions != value.end() && questions->is_array()) {
        bool cut = false;
        if (questions->size() > QuestionBounds::kQuestions) {
            questions->erase(questions->begin() + static_cast<std::ptrdiff_t>(QuestionBounds::kQuestions), questions->end());
            cut = true;
        }
        for (Json& question : *questions) cut = QuestionBounds::cutWire(question) || cut;
        if (questionsCut != nullptr) *questionsCut = cut;
    }
    if (const std::optional<QString> title = textAt(&value, "title"); title && title->size() > kTitleMax) {
        value["title"] = SafeText::cut(*title, kTitleMax).toStdString();
    }
    if (const std::optional<QString> body = rawTextAt(&value, "body_md"); body && body->size() > kBodyMax) {
        value["body_md"] = SafeText::cut(*body, kBodyMax).toStdString();
    }
    return value;
}

QString RenderSpec::effectivePrimaryLabel() const {
    if (primaryLabel) return capPrimaryLabel(*primaryLabel);
    switch (type) {
    case CampaignType::notice: return capPrimaryLabel(QStringLiteral("Acknowledge"));
    case CampaignType::poll: return capPrimaryLabel(QStringLiteral("Submit"));
    case CampaignType::link: return capPrimaryLabel(QStringLiteral("Open"));
    case CampaignType::quiz: return capPrimaryLabel(QStringLiteral("Start"));
    }
    return {};
}

QString capPrimaryLabel(const QString& text) {
    constexpr qsizetype kMaxPoints = 32;
    const QString trimmed = text.trimmed();
    if (truncateRunes(trimmed, kMaxPoints).size() == trimmed.size()) return trimmed;  // 32 code points or fewer
    QString kept = truncateRunes(trimmed, kMaxPoints - 1);
    while (!kept.isEmpty() && kept.back().isSpace()) kept.chop(1);
    return kept + QChar(0x2026);
}
