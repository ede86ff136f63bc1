#pragma once
// Runs the card, e-mail, phone and file-type detectors on one text, and labels a file from
// what they find.

#include <string>
#include <string_view>
#include <vector>

#include "dlp/CardDetector.h"
#include "dlp/EmailDetector.h"
#include "dlp/FileRecord.h"
#include "dlp/FileTypeDetector.h"
#include "dlp/PhoneDetector.h"

namespace qorv::PersonalInfoDetection {

struct DetectionResult {
    std::vector<CardMatch> cards;
    std::vector<EmailMatch> emails;
    std::vector<PhoneMatch> phones;
    FileTypeResult file_type_result;
    std::uint64_t not_kept = 0;  // findings beyond the kept ones (kMaxStoredFindings in all), only counted
    // Whether each detector found anything, kept or only counted.
    bool any_card = false;
    bool any_email = false;
    bool any_phone = false;
};

// Building one compiles ten patterns and loads the magic database three times; use it on one
// thread at a time.
class PersonalInfoDetector {
public:
    PersonalInfoDetector() = default;
    PersonalInfoDetector(const PersonalInfoDetector&) = delete;
    PersonalInfoDetector& operator=(const PersonalInfoDetector&) = delete;

    // Phone numbers are accepted at min_confidence - 0.2, never below 0.5. Cards, then addresses,
    // then phone numbers share one budget of kMaxStoredFindings kept findings.
    DetectionResult detect_all(std::string_view text, double min_confidence) const;

    std::vector<CardMatch> detect_cards(std::string_view text, double min_confidence) const;
    std::vector<EmailMatch> detect_emails(std::string_view text, double min_confidence) const;
    std::vector<PhoneMatch> detect_phones(std::string_view text, double min_confidence) const;
    FileTypeResult detect_file_type(std::string_view text) const;

    void enable_context_check(bool enabled);

private:
    CardDetector card_detector;
    EmailDetector email_detector;
    PhoneDetector phone_detector;
    FileTypeDetector file_type_detector;
};

// Sets the record's label from the text's findings and appends one masked line per finding
// (cards, addresses, phone numbers, then the codebase line). True when anything was found.
// `message` is the caller's error-reporting text; it is neither read nor written. Each calling
// thread keeps one detector, built on its first call.
bool analyze_and_populate_file_info(std::string_view text, FileRecord& record, std::string& message);

// Drops the calling thread's detector and libmagic handle, kept between files; the next analysis
// on this thread builds them again. For a thread that has nothing left to classify.
void release_thread_detector();

}  // namespace qorv::PersonalInfoDetection
