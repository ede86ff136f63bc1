#include "app/itsm/model/answers.h"

#include <algorithm>
#include <set>

#include "app/shell/model/value_hash.h"

using jsonRead::Json;

namespace {

struct TypeName {
    QuestionType type;
    const char16_t* wire;
};
constexpr TypeName kTypeNames[] = {
    {QuestionType::star, u"star"},         {QuestionType::yesNo, u"yes_no"},
    {QuestionType::single, u"single"},     {QuestionType::multiple, u"multiple"},
    {QuestionType::scale0to10, u"scale_0_10"}, {QuestionType::likert, u"likert"},
    {QuestionType::openText, u"open_text"},
};

constexpr int kDefaultMaxStars = 5;
constexpr int kDefaultTextLimit = 2000;

std::optional<int> intWithin(const Json* value, std::int64_t low, std::int64_t high) {
    const std::optional<std::int64_t> number = jsonRead::readInt(value);
    if (!number || *number < low || *number > high) return std::nullopt;
    return static_cast<int>(*number);
}

std::optional<QString> textOf(const Json* object, const char* key) {
    return jsonRead::readNonEmptyString(jsonRead::member(object, key));
}

// The text of a JSON text as it is (not trimmed).
std::optional<QString> rawText(const Json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return QString::fromStdString(value->get_ref<const std::string&>());
}

std::string utf8(const QString& text) { return text.toStdString(); }

// The member named by an id taken from the wire (which may hold any character, NUL included).
const Json* memberNamed(const Json* object, const QString& name) {
    if (object == nullptr || !object->is_object()) return nullptr;
    const auto found = object->find(utf8(name));
    return found == object->end() ? nullptr : &*found;
}

// A wire text cut to `runes` code points in place (UTF-8; a code point is never split).
bool cutUtf8(Json& text, qsizetype runes) {
    if (!text.is_string()) return false;
    std::string& bytes = text.get_ref<std::string&>();
    if (static_cast<qsizetype>(bytes.size()) <= runes) return false;  // fewer bytes than the cap: fewer code points too
    qsizetype seen = 0;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        if ((static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80) continue;  // inside a code point
        if (seen++ == runes) {
            bytes.resize(at);
            return true;
        }
    }
    return false;
}

bool cutMember(Json& object, const char* key, qsizetype runes) {
    const auto found = object.find(key);
    return found != object.end() && cutUtf8(*found, runes);
}

std::vector<ChoiceOption> optionsOf(const Json* list, bool readExclusive) {
    std::vector<ChoiceOption> options;
    if (jsonRead::readList(list) == nullptr) return options;
    for (const Json& element : *list) {
        if (options.size() == QuestionBounds::kOptions) break;
        if (jsonRead::readMap(element) == nullptr) continue;
        std::optional<QString> id = textOf(&element, "id");
        std::optional<QString> label = textOf(&element, "label");
        if (!id || !label) continue;
        ChoiceOption option{*id, truncateRunes(*label, QuestionBounds::kLabelRunes), std::nullopt};
        if (readExclusive) option.exclusive = jsonRead::readBool(jsonRead::member(&element, "exclusive"));
        options.push_back(std::move(option));
    }
    return options;
}

bool blank(const QString& text) { return text.trimmed().isEmpty(); }

// Entries worth keeping in a draft: one that answers, or a rating-less comment.
bool worthKeeping(const AnswerValue& value) {
    if (const auto* text = std::get_if<TextAnswer>(&value.kind)) return !text->text.isEmpty();
    if (const auto* multi = std::get_if<MultiChoiceAnswer>(&value.kind)) return !multi->optionIds.empty();
    if (const auto* rating = std::get_if<RatingAnswer>(&value.kind)) {
        return rating->rating.has_value() || (rating->comment && !rating->comment->isEmpty());
    }
    return true;
}

}  // namespace

std::optional<QuestionType> parseQuestionType(const QString& text) {
    for (const TypeName& name : kTypeNames) {
        if (text == QStringView(name.wire)) return name.type;
    }
    return std::nullopt;
}

QString wireName(QuestionType type) {
    for (const TypeName& name : kTypeNames) {
        if (name.type == type) return QString::fromUtf16(name.wire);
    }
    return {};
}

bool QuestionBounds::cutWire(Json& question) {
    if (!question.is_object()) return false;
    bool cut = cutMember(question, "prompt", kPromptRunes);
    cut = cutMember(question, "help", kLabelRunes) || cut;
    const auto options = question.find("options");
    if (options != question.end() && options->is_array()) {
        if (options->size() > kOptions) {
            options->erase(options->begin() + static_cast<std::ptrdiff_t>(kOptions), options->end());
            cut = true;
        }
        for (Json& option : *options) {
            if (option.is_object()) cut = cutMember(option, "label", kLabelRunes) || cut;
        }
    }
    return cut;
}

std::optional<Question> Question::tryParse(const Json* value) {
    if (jsonRead::readMap(value) == nullptr) return std::nullopt;
    const std::optional<QString> typeText = rawText(jsonRead::member(value, "qtype"));
    const std::optional<QuestionType> type = typeText ? parseQuestionType(*typeText) : std::nullopt;
    if (!type) return std::nullopt;
    std::optional<QString> id = textOf(value, "id");
    std::optional<QString> prompt = textOf(value, "prompt");
    if (!id || !prompt) return std::nullopt;

    Question question;
    question.id = *id;
    question.qtype = *type;
    question.prompt = truncateRunes(*prompt, QuestionBounds::kPromptRunes);
    question.options = optionsOf(jsonRead::member(value, "options"), *type == QuestionType::multiple);
    const bool choices = *type == QuestionType::single || *type == QuestionType::multiple || *type == QuestionType::likert;
    if (choices && question.options.size() < 2) return std::nullopt;
    if (*type == QuestionType::star) {
        question.maxStars = intWithin(jsonRead::member(value, "max_stars"), 3, 10);
        if (!question.maxStars) return std::nullopt;
    }
    if (*type == QuestionType::openText) {
        question.maxLength = intWithin(jsonRead::member(value, "max_length"), 1, kDefaultTextLimit);
        if (!question.maxLength) return std::nullopt;
        question.placeholder = textOf(value, "placeholder");
    }
    question.required = jsonRead::readBool(jsonRead::member(value, "required")).value_or(true);
    question.help = textOf(value, "help");
    if (question.help) question.help = truncateRunes(*question.help, QuestionBounds::kLabelRunes);
    if (*type == QuestionType::star) {
        const Json* comment = jsonRead::readMap(jsonRead::member(value, "comment"));
        if (comment != nullptr) {
            question.commentMaxLength = intWithin(jsonRead::member(comment, "max_length"), 1, 1000);
            question.commentPlaceholder = textOf(comment, "placeholder");
        }
    }
    if (*type == QuestionType::multiple) {
        question.minSelect = jsonRead::readInt(jsonRead::member(value, "min_select"));
        question.maxSelect = jsonRead::readInt(jsonRead::member(value, "max_select"));
    }
    const Json* labels = jsonRead::readMap(jsonRead::member(value, "labels"));
    if (*type == QuestionType::scale0to10) {
        question.lowLabel = textOf(labels, "low");
        question.highLabel = textOf(labels, "high");
    }
    if (*type == QuestionType::yesNo) {
        question.yesLabel = textOf(labels, "yes");
        question.noLabel = textOf(labels, "no");
    }
    return question;
}

std::optional<AnswerValue> AnswerValue::fromWire(const Question& question, const Json* value,
                                                 const std::optional<QString>& comment) {
    switch (question.qtype) {
    case QuestionType::star: {
        const std::optional<int> rating = intWithin(value, 1, question.maxStars.value_or(kDefaultMaxStars));
        if (!rating && (!comment || comment->isEmpty())) return std::nullopt;
        return AnswerValue{RatingAnswer{rating, comment}};
    }
    case QuestionType::yesNo: {
        const std::optional<bool> answer = jsonRead::readBool(value);
        if (!answer) return std::nullopt;
        return AnswerValue{BoolAnswer{*answer}};
    }
    case QuestionType::single:
    case QuestionType::likert: {
        const std::optional<QString> chosen = rawText(value);
        if (!chosen) return std::nullopt;
        for (const ChoiceOption& option : question.options) {
            if (option.id == *chosen) return AnswerValue{ChoiceAnswer{option.id}};
        }
        return std::nullopt;
    }
    case QuestionType::multiple: {
        if (jsonRead::readList(value) == nullptr) return std::nullopt;
        std::set<QString> chosen;
        for (const Json& element : *value) {
            if (element.is_string()) chosen.insert(QString::fromStdString(element.get_ref<const std::string&>()));
        }
        MultiChoiceAnswer answer;
        for (const ChoiceOption& option : question.options) {
            if (chosen.count(option.id) != 0) answer.optionIds.push_back(option.id);
        }
        if (answer.optionIds.empty()) return std::nullopt;
        return AnswerValue{std::move(answer)};
    }
    case QuestionType::scale0to10: {
        const std::optional<int> number = intWithin(value, 0, 10);
        if (!number) return std::nullopt;
        return AnswerValue{ScaleAnswer{*number}};
    }
    case QuestionType::openText: {
        const std::optional<QString> text = rawText(value);
        if (!text || blank(*text)) return std::nullopt;
        return AnswerValue{TextAnswer{truncateRunes(*text, question.maxLength.value_or(kDefaultTextLimit))}};
    }
    }
    return std::nullopt;
}

bool AnswerValue::isAnswered() const {
    return std::visit(
        [](const auto& answer) {
            using Kind = std::decay_t<decltype(answer)>;
            if constexpr (std::is_same_v<Kind, RatingAnswer>) return answer.rating.has_value();
            else if constexpr (std::is_same_v<Kind, MultiChoiceAnswer>) return !answer.optionIds.empty();
            else if constexpr (std::is_same_v<Kind, TextAnswer>) return !blank(answer.text);
            else return true;
        },
        kind);
}

Json AnswerValue::toWire() const {
    return std::visit(
        [](const auto& answer) -> Json {
            using Kind = std::decay_t<decltype(answer)>;
            if constexpr (std::is_same_v<Kind, RatingAnswer>) {
                return answer.rating ? Json(*answer.rating) : Json(nullptr);
            } else if constexpr (std::is_same_v<Kind, BoolAnswer>) {
                return answer.value;
            } else if constexpr (std::is_same_v<Kind, ChoiceAnswer>) {
                return utf8(answer.optionId);
            } else if constexpr (std::is_same_v<Kind, MultiChoiceAnswer>) {
                if (answer.optionIds.empty()) return nullptr;
                Json ids = Json::array();
                for (const QString& id : answer.optionIds) ids.push_back(utf8(id));
                return ids;
            } else if constexpr (std::is_same_v<Kind, ScaleAnswer>) {
                return answer.value;
            } else {
                return blank(answer.text) ? Json(nullptr) : Json(utf8(answer.text));
            }
        },
        kind);
}

QString truncateRunes(const QString& text, qsizetype count) {
    if (count < 1) return {};
    if (text.size() <= count) return text;
    qsizetype at = 0;
    for (qsizetype points = 0; points < count && at < text.size(); ++points) {
        const bool pair = text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate();
        at += pair ? 2 : 1;
    }
    return text.left(at);
}

AnswerDraft AnswerDraft::fromJson(const Json* value, const std::vector<Question>& questions) {
    const Json* object = jsonRead::readMap(value);
    const Json* answers = jsonRead::readMap(jsonRead::member(object, "answers"));
    const Json* comments = jsonRead::readMap(jsonRead::member(object, "comments"));
    AnswerDraft draft;
    for (const Question& question : questions) {
        std::optional<QString> comment;
        if (question.qtype == QuestionType::star) comment = rawText(memberNamed(comments, question.id));
        std::optional<AnswerValue> answer = AnswerValue::fromWire(question, memberNamed(answers, question.id), comment);
        if (answer) draft = draft.withAnswer(question.id, answer);
    }
    const std::int64_t last = questions.size() > 1 ? static_cast<std::int64_t>(questions.size()) - 1 : 0;
    draft.questionIndex_ =
        static_cast<int>(std::clamp<std::int64_t>(jsonRead::readInt(jsonRead::member(object, "question_index")).value_or(0), 0, last));
    return draft;
}

Json AnswerDraft::toJson() const {
    Json out = Json::object();
    out["question_index"] = questionIndex_;
    Json answers = Json::object();
    Json comments = Json::object();
    for (const auto& [id, value] : answers_) {
        if (value.isAnswered()) answers[utf8(id)] = value.toWire();
        const auto* rating = std::get_if<RatingAnswer>(&value.kind);
        if (rating != nullptr && rating->comment && !rating->comment->isEmpty()) comments[utf8(id)] = utf8(*rating->comment);
    }
    out["answers"] = std::move(answers);
    if (!comments.empty()) out["comments"] = std::move(comments);
    return out;
}

Json AnswerDraft::answersToWire(const std::vector<Question>& questions) const {
    Json out = Json::object();
    for (const Question& question : questions) {
        const std::optional<AnswerValue> answer = (*this)[question.id];
        if (answer && answer->isAnswered()) out[utf8(question.id)] = answer->toWire();
    }
    return out;
}

Json AnswerDraft::commentsToWire(const std::vector<Question>& questions) const {
    Json out = Json::object();
    for (const Question& question : questions) {
        if (question.qtype != QuestionType::star || !question.commentMaxLength) continue;
        const std::optional<AnswerValue> answer = (*this)[question.id];
        const auto* rating = answer ? std::get_if<RatingAnswer>(&answer->kind) : nullptr;
        if (rating == nullptr || !rating->comment || blank(*rating->comment)) continue;
        out[utf8(question.id)] = utf8(truncateRunes(*rating->comment, *question.commentMaxLength));
    }
    return out;
}

AnswerDraft AnswerDraft::atQuestion(int index) const {
    AnswerDraft copy = *this;
    copy.questionIndex_ = index;
    return copy;
}

AnswerDraft AnswerDraft::withAnswer(const QString& questionId, const std::optional<AnswerValue>& value) const {
    AnswerDraft copy = *this;
    auto found = std::find_if(copy.answers_.begin(), copy.answers_.end(),
                              [&](const auto& entry) { return entry.first == questionId; });
    if (!value || !worthKeeping(*value)) {
        if (found != copy.answers_.end()) copy.answers_.erase(found);
    } else if (found != copy.answers_.end()) {
        found->second = *value;  // keeps its place
    } else {
        copy.answers_.emplace_back(questionId, *value);
    }
    return copy;
}

int AnswerDraft::answeredCount(const std::vector<Question>& questions) const {
    int count = 0;
    for (const Question& question : questions) {
        const std::optional<AnswerValue> answer = (*this)[question.id];
        if (answer && answer->isAnswered()) ++count;
    }
    return count;
}

std::optional<AnswerValue> AnswerDraft::operator[](const QString& questionId) const {
    for (const auto& [id, value] : answers_) {
        if (id == questionId) return value;
    }
    return std::nullopt;
}

bool AnswerDraft::operator==(const AnswerDraft& other) const {
    if (questionIndex_ != other.questionIndex_ || answers_.size() != other.answers_.size()) return false;
    for (const auto& [id, value] : answers_) {
        const std::optional<AnswerValue> theirs = other[id];
        if (!theirs || !(*theirs == value)) return false;
    }
    return true;
}

namespace AnswerRules {

std::int64_t minSelect(const Question& question) {
    const std::int64_t options = std::max<std::int64_t>(static_cast<std::int64_t>(question.options.size()), 1);
    return std::clamp<std::int64_t>(question.minSelect.value_or(1), 1, options);
}

std::int64_t maxSelect(const Question& question) {
    const std::int64_t options = std::max<std::int64_t>(static_cast<std::int64_t>(question.options.size()), 1);
    const std::int64_t low = minSelect(question);
    return std::clamp<std::int64_t>(question.maxSelect.value_or(static_cast<std::int64_t>(question.options.size())), low,
                                    std::max(low, options));
}

std::optional<AnswerProblem> check(const Question& question, const std::optional<AnswerValue>& value) {
    if (!value || !value->isAnswered()) {
        if (question.required) return AnswerProblem::missing;
        return std::nullopt;
    }
    const auto* multi = std::get_if<MultiChoiceAnswer>(&value->kind);
    if (question.qtype != QuestionType::multiple || multi == nullptr) return std::nullopt;
    if (multi->optionIds.size() == 1) {
        for (const ChoiceOption& option : question.options) {
            if (option.id == multi->optionIds.front() && option.exclusive == true) return std::nullopt;
        }
    }
    if (static_cast<std::int64_t>(multi->optionIds.size()) < minSelect(question)) return AnswerProblem::tooFew;
    return std::nullopt;
}

QString message(const Question& question, AnswerProblem problem) {
    const auto atLeast = [&] { return QStringLiteral("Choose at least %1 to continue").arg(minSelect(question)); };
    if (problem == AnswerProblem::tooFew) return atLeast();
    switch (question.qtype) {
    case QuestionType::star: return QStringLiteral("Choose a rating to continue");
    case QuestionType::multiple:
        if (minSelect(question) >= 2) return atLeast();
        return QStringLiteral("Choose an answer to continue");
    case QuestionType::yesNo:
    case QuestionType::single:
    case QuestionType::likert: return QStringLiteral("Choose an answer to continue");
    case QuestionType::scale0to10: return QStringLiteral("Choose a number to continue");
    case QuestionType::openText: return QStringLiteral("Type an answer to continue");
    }
    return QStringLiteral("Choose an answer to continue");
}

}  // namespace AnswerRules

template <>
struct std::hash<RatingAnswer> {
    std::size_t operator()(const RatingAnswer& a) const noexcept { return valueHash::fields(a.rating, a.comment); }
};
template <>
struct std::hash<BoolAnswer> {
    std::size_t operator()(const BoolAnswer& a) const noexcept { return valueHash::fields(a.value); }
};
template <>
struct std::hash<ChoiceAnswer> {
    std::size_t operator()(const ChoiceAnswer& a) const noexcept { return valueHash::fields(a.optionId); }
};
template <>
struct std::hash<MultiChoiceAnswer> {
    std::size_t operator()(const MultiChoiceAnswer& a) const noexcept { return valueHash::fields(a.optionIds); }
};
template <>
struct std::hash<ScaleAnswer> {
    std::size_t operator()(const ScaleAnswer& a) const noexcept { return valueHash::fields(a.value); }
};
template <>
struct std::hash<TextAnswer> {
    std::size_t operator()(const TextAnswer& a) const noexcept { return valueHash::fields(a.text); }
};

std::size_t std::hash<AnswerValue>::operator()(const AnswerValue& value) const noexcept {
    return valueHash::of(value.kind);
}

std::size_t std::hash<AnswerDraft>::operator()(const AnswerDraft& draft) const noexcept {
    std::size_t entries = 0;  // a sum, so the order of the answers does not count
    for (const auto& [id, value] : draft.answers()) entries += valueHash::mix(valueHash::of(id), std::hash<AnswerValue>{}(value));
    return valueHash::fields(draft.questionIndex(), entries);
}
