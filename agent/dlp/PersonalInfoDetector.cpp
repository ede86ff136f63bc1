/*
 * Runs the card, e-mail, phone and file-type detectors over one text and turns what they find into
 * a label and masked lines on a file record. analyze_and_populate_file_info borrows the calling
 * thread's detector, switches the context check on, calls detect_all and copies the result into
 * the record. In detect_all the first three detectors draw on one findings budget in a fixed
 * order, and the file type is judged apart from it.
 */
#include "dlp/PersonalInfoDetector.h"

#include <optional>

#include "dlp/ThreadMagic.h"

#include <algorithm>

#include "dlp/ContentLabelRule.h"
#include "dlp/DetectedContentText.h"

namespace qorv::PersonalInfoDetection {

namespace {

constexpr double kLabellingMinimum = 0.7;
// A minimum of 0.8 gives phone numbers a threshold of about 0.6; a minimum of 0.6 would give 0.4,
// which the floor lifts to 0.5.
constexpr double kPhoneAllowance = 0.2;
constexpr double kPhoneFloor = 0.5;

// One detector per thread, kept between files: building one compiles every pattern. Dropped by
// release_thread_detector() when the thread goes idle.
thread_local std::optional<PersonalInfoDetector> tDetector;

PersonalInfoDetector& detector_of_this_thread() {
    if (!tDetector) tDetector.emplace();
    return *tDetector;
}

}  // namespace

// A reference obtained from detector_of_this_thread() dangles after this call.
void release_thread_detector() {
    tDetector.reset();
    releaseThreadMagic();
}

DetectionResult PersonalInfoDetector::detect_all(std::string_view text, double min_confidence) const {
    DetectionResult result;
    FindingsBudget budget{dlp::kMaxStoredFindings};
    // A detector that starts with no room left returns an empty vector even if it met matches, so
    // a rise in not_kept also counts as a find. `before` must be taken again ahead of each
    // detector, or one detector's overflow would set the next one's flag.
    const auto found_any = [&budget](const auto& kept, std::uint64_t not_kept_before) {
        return !kept.empty() || budget.not_kept > not_kept_before;
    };
    std::uint64_t before = budget.not_kept;
    result.cards = card_detector.detect(text, min_confidence, budget);
    result.any_card = found_any(result.cards, before);
    before = budget.not_kept;
    result.emails = email_detector.detect(text, min_confidence, budget);
    result.any_email = found_any(result.emails, before);
    before = budget.not_kept;
    result.phones = phone_detector.detect(text, std::max(min_confidence - kPhoneAllowance, kPhoneFloor), budget);
    result.any_phone = found_any(result.phones, before);
    result.not_kept = budget.not_kept;
    result.file_type_result = file_type_detector.detect_from_buffer(text.data(), text.size());
    return result;
}

std::vector<CardMatch> PersonalInfoDetector::detect_cards(std::string_view text, double min_confidence) const {
    return card_detector.detect(text, min_confidence);
}

std::vector<EmailMatch> PersonalInfoDetector::detect_emails(std::string_view text, double min_confidence) const {
    return email_detector.detect(text, min_confidence);
}

// Uses min_confidence as given, without the allowance that detect_all grants to phone numbers.
std::vector<PhoneMatch> PersonalInfoDetector::detect_phones(std::string_view text, double min_confidence) const {
    return phone_detector.detect(text, min_confidence);
}

FileTypeResult PersonalInfoDetector::detect_file_type(std::string_view text) const {
    return file_type_detector.detect_from_buffer(text.data(), text.size());
}

void PersonalInfoDetector::enable_context_check(bool enabled) {
    card_detector.enable_context_check(enabled);
    email_detector.enable_context_check(enabled);
    phone_detector.enable_context_check(enabled);
}

bool analyze_and_populate_file_info(std::string_view text, FileRecord& record, std::string& /*message*/) {
    PersonalInfoDetector& detector = detector_of_this_thread();
    // Must come before detect_all: while the check is off, the phone detector treats context as
    // found and scores every number higher.
    detector.enable_context_check(true);
    const DetectionResult found = detector.detect_all(text, kLabellingMinimum);

    // Only masked values leave this function.
    for (const CardMatch& card : found.cards) {
        record.detected_content.push_back(CardDetector::type_to_string(card.type) + ": " + card.masked);
    }
    for (const EmailMatch& email : found.emails) record.detected_content.push_back("Email: " + email.masked);
    for (const PhoneMatch& phone : found.phones) record.detected_content.push_back("Phone: " + phone.masked);
    record.findings_not_kept = found.not_kept;

    // The flags, not the vectors, decide the label: if cards used up the room, found.emails is
    // empty although addresses were met.
    const bool personal_data = found.any_email || found.any_phone;
    const bool cards = found.any_card;
    const bool codebase = found.file_type_result.is_codebase;
    if (codebase) {
        const FileTypeResult& type = found.file_type_result;
        record.detected_content.push_back("Codebase: " + type.language + " (" +
                                          FileTypeDetector::category_to_string(type.category) + ")");
    }
    record.label = label_for_findings(codebase, cards, personal_data);
    return codebase || cards || personal_data;
}

}  // namespace qorv::PersonalInfoDetection
