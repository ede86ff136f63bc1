// The personal-data detectors on document text: the card, e-mail and phone detectors together
// over 64 MiB of generated prose with sparse hits (about one card number, address and phone
// number per 64 KiB, and an ordinary number such as a year or a quantity every few hundred
// bytes), in MB/s on one core; every hit is a different number or address; for comparison the same corpus searched by the ten patterns one
// after the other over the whole text, and by one RE2::Set pass of the ten. Also the labelling
// of one 1 MiB text and the cost of building one PersonalInfoDetector.

#include <benchmark/benchmark.h>
#include <re2/set.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "dlp/PatternScan.h"
#include "dlp/PersonalInfoDetector.h"

namespace {

using namespace qorv::PersonalInfoDetection;

constexpr std::size_t kCorpusSize = 64u << 20;
constexpr std::size_t kHitSpacing = 64u << 10;

std::string random_digits(std::mt19937& random, std::size_t count) {
    std::uniform_int_distribution<int> digit(0, 9);
    std::string digits;
    for (std::size_t i = 0; i < count; ++i) digits.push_back(static_cast<char>('0' + digit(random)));
    return digits;
}

// A different Luhn-valid 16-digit number starting with 4 each time, in groups of four.
std::string random_card(std::mt19937& random) {
    std::string digits = random_digits(random, 15);
    digits.front() = '4';
    for (char check = '0'; check <= '9'; ++check) {
        if (CardDetector::luhn_check(digits + check)) {
            digits += check;
            break;
        }
    }
    return digits.substr(0, 4) + " " + digits.substr(4, 4) + " " + digits.substr(8, 4) + " " + digits.substr(12);
}

std::string generated_prose(std::size_t size) {
    static const std::vector<std::string> words = {
        "the",    "quarterly", "report",  "was",   "shared", "with",     "board", "and",   "everyone", "agreed",
        "that",   "figures",   "looked",  "sound", "company", "customer", "team", "plan",  "meeting",  "budget",
        "review", "of",        "in",      "for",   "a",      "next",     "week",  "office", "project", "update",
    };
    static const std::vector<std::string> numbers = {"2019", "42", "3.5", "120", "7", "2024", "15%", "1,250"};
    std::mt19937 random(64);
    std::uniform_int_distribution<std::size_t> word(0, words.size() - 1);
    std::uniform_int_distribution<std::size_t> number(0, numbers.size() - 1);
    std::uniform_int_distribution<int> roll(0, 99);
    std::string text;
    text.reserve(size + 256);
    std::size_t next_hit = kHitSpacing / 2;
    std::size_t hits = 0;
    while (text.size() < size) {
        if (text.size() >= next_hit) {
            text += "Card " + random_card(random) + ", mail user" + std::to_string(hits) + ".name@example.com" +
                    ", phone +91 9" + random_digits(random, 4) + " " + random_digits(random, 5) + ". ";
            next_hit += kHitSpacing;
            ++hits;
        }
        const int r = roll(random);
        text += r < 2 ? numbers[number(random)] : words[word(random)];
        text += r < 8 ? ".\n" : (r < 14 ? ", " : " ");
    }
    text.resize(size);
    return text;
}

const std::string& corpus() {
    static const std::string text = generated_prose(kCorpusSize);
    return text;
}

void BM_CardEmailPhoneDetectors(benchmark::State& state) {
    const std::string& text = corpus();
    PersonalInfoDetector detector;
    detector.enable_context_check(true);
    std::size_t found = 0;
    for (auto _ : state) {
        found = detector.detect_cards(text, 0.7).size() + detector.detect_emails(text, 0.7).size() +
                detector.detect_phones(text, 0.5).size();
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["findings"] = static_cast<double>(found);
}

struct TenPatterns {
    CardDetector cards;
    EmailDetector emails;
    PhoneDetector phones;
    std::vector<const re2::RE2*> all() const {
        std::vector<const re2::RE2*> patterns;
        for (const auto& pattern : cards.card_patterns()) patterns.push_back(pattern.regex.get());
        patterns.push_back(&emails.regex());
        patterns.push_back(&phones.regex());
        return patterns;
    }
};

// Each pattern searched over the whole text, one after the other (no candidate ranges).
void BM_TenPatternsOverWholeText(benchmark::State& state) {
    const std::string& text = corpus();
    const TenPatterns ten;
    std::size_t matches = 0;
    for (auto _ : state) {
        matches = 0;
        for (const re2::RE2* pattern : ten.all()) matches += find_matches(*pattern, text).size();
        benchmark::DoNotOptimize(matches);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["matches"] = static_cast<double>(matches);
}

// One RE2::Set pass of the ten patterns: which patterns occur, not where.
void BM_TenPatternsAsOneSet(benchmark::State& state) {
    const std::string& text = corpus();
    const TenPatterns ten;
    re2::RE2::Options options;
    options.set_max_mem(64 << 20);
    re2::RE2::Set set(options, re2::RE2::UNANCHORED);
    for (const re2::RE2* pattern : ten.all()) set.Add(pattern->pattern(), nullptr);
    if (!set.Compile()) {
        state.SkipWithError("RE2::Set does not compile");
        return;
    }
    std::vector<int> which;
    re2::RE2::Set::ErrorInfo error{};
    for (auto _ : state) {
        which.clear();
        benchmark::DoNotOptimize(set.Match(text, &which, &error));
    }
    if (error.kind != re2::RE2::Set::kNoError) state.SkipWithError("RE2::Set match failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["patterns_found"] = static_cast<double>(which.size());
}

void BM_AnalyzeOneMebibyte(benchmark::State& state) {
    const std::string text = corpus().substr(0, 1u << 20);
    std::string message;
    for (auto _ : state) {
        FileRecord record;
        benchmark::DoNotOptimize(analyze_and_populate_file_info(text, record, message));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The libmagic part of the labelling: three classifications of the same bytes.
void BM_FileTypeOfOneMebibyte(benchmark::State& state) {
    const std::string text = corpus().substr(0, 1u << 20);
    const FileTypeDetector detector;
    for (auto _ : state) benchmark::DoNotOptimize(detector.detect_from_buffer(text).is_codebase);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_BuildPersonalInfoDetector(benchmark::State& state) {
    for (auto _ : state) {
        auto detector = std::make_unique<PersonalInfoDetector>();
        benchmark::DoNotOptimize(detector.get());
    }
}

BENCHMARK(BM_CardEmailPhoneDetectors)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TenPatternsOverWholeText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TenPatternsAsOneSet)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnalyzeOneMebibyte)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileTypeOfOneMebibyte)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildPersonalInfoDetector)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return zeph::bench::runBenchmarks(argc, argv); }
