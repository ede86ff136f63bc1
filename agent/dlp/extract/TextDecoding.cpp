/*
 * Finds the charset of a byte string and converts it to UTF-8 with iconv. charsetOf() settles the
 * name from a byte-order mark, a declared label or guessCharset(), in that order, and
 * decodeToUtf8() takes that name. Undecodable input does not stop the conversion: it is replaced,
 * stepped over and decoding resumes.
 */
#include "dlp/extract/TextDecoding.h"

#include <iconv.h>
#include <uchardet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <memory>

#include "coreUtility/Utf8.h"

namespace qorv::extract {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::size_t kDetectionBytes = 256 * 1024;

struct CharsetDetectorDeleter {
    void operator()(uchardet* detector) const { uchardet_delete(detector); }
};

class Converter {
public:
    explicit Converter(const std::string& from) : handle_(iconv_open("UTF-8", from.c_str())) {}
    ~Converter() {
        if (valid()) iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    // iconv_open reports failure as (iconv_t)-1, not null, so this is also what keeps the
    // destructor from closing a handle that was never opened.
    bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return handle_; }

private:
    iconv_t handle_;
};

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// How many bytes one code unit of the charset takes, to step over one that does not decode.
std::size_t unitBytes(const std::string& charset) {
    const std::string name = upper(charset);
    if (name.rfind("UTF-32", 0) == 0 || name.rfind("UCS-4", 0) == 0) return 4;
    if (name.rfind("UTF-16", 0) == 0 || name.rfind("UCS-2", 0) == 0) return 2;
    return 1;
}

}  // namespace

ByteOrderMark byteOrderMark(std::string_view bytes) {
    // The four-byte marks must be tested first: FF FE 00 00 also begins with FF FE and would
    // otherwise be taken for UTF-16LE.
    if (bytes.substr(0, 4) == std::string_view("\xFF\xFE\x00\x00", 4)) return {"UTF-32LE", 4};
    if (bytes.substr(0, 4) == std::string_view("\x00\x00\xFE\xFF", 4)) return {"UTF-32BE", 4};
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return {"UTF-8", 3};
    if (bytes.substr(0, 2) == "\xFF\xFE") return {"UTF-16LE", 2};
    if (bytes.substr(0, 2) == "\xFE\xFF") return {"UTF-16BE", 2};
    return {};
}

std::string guessCharset(std::string_view bytes) {
    const std::string_view sample = bytes.substr(0, kDetectionBytes);
    if (coreUtility::isValidUtf8(sample) || (sample.size() == kDetectionBytes && coreUtility::isValidUtf8(sample.substr(0, sample.size() - 3))))
        return "UTF-8";
    std::unique_ptr<uchardet, CharsetDetectorDeleter> detector(uchardet_new());
    if (detector && uchardet_handle_data(detector.get(), sample.data(), sample.size()) == 0) {
        uchardet_data_end(detector.get());
        const char* name = uchardet_get_charset(detector.get());
        // The name belongs to the detector; the returned std::string copies it before the detector
        // is deleted. An "ASCII" answer falls through to WINDOWS-1252.
        if (name != nullptr && *name != '\0' && upper(name) != "ASCII") return name;
    }
    return "WINDOWS-1252";
}

std::string charsetOf(std::string_view bytes, const std::string& declared) {
    const ByteOrderMark mark = byteOrderMark(bytes);
    if (!mark.charset.empty()) return mark.charset;
    // Opens a converter only to learn whether iconv knows the label; an unknown one falls through
    // to the guess.
    if (!declared.empty() && Converter(declared).valid()) {
        // HTML readers treat these labels as windows-1252.
        const std::string name = upper(declared);
        if (name == "ISO-8859-1" || name == "LATIN1" || name == "US-ASCII" || name == "ASCII") return "WINDOWS-1252";
        return declared;
    }
    return guessCharset(bytes);
}

std::string decodeToUtf8(std::string_view bytes, const std::string& charset, std::size_t maxBytes) {
    const ByteOrderMark mark = byteOrderMark(bytes);
    // Removed only when it names this same charset. With plain "UTF-16" the mark stays in the
    // input for iconv to read.
    if (!mark.charset.empty() && upper(mark.charset) == upper(charset)) bytes.remove_prefix(mark.length);
    if (upper(charset) == "UTF-8" && coreUtility::isValidUtf8(bytes))
        return std::string(bytes.substr(0, std::min(bytes.size(), maxBytes + 1)));

    Converter converter(charset);
    const std::string from = converter.valid() ? charset : "UTF-8";
    Converter fallback(from);
    // An unknown charset is decoded as UTF-8, and `from` follows that choice so the step size
    // below matches the handle in use.
    iconv_t handle = converter.valid() ? converter.get() : fallback.get();
    if (handle == reinterpret_cast<iconv_t>(-1)) return std::string(bytes.substr(0, maxBytes));
    const std::size_t unit = unitBytes(from);

    std::string out;
    std::array<char, 64 * 1024> buffer;
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    // The limit is checked between rounds, so the result can pass maxBytes by up to one buffer and
    // a replacement.
    while (inLeft > 0 && out.size() <= maxBytes) {
        char* outPtr = buffer.data();
        std::size_t outLeft = buffer.size();
        // iconv moves the input and output pointers even when it fails, so whatever was converted
        // before a bad byte is appended first.
        const std::size_t result = iconv(handle, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer.data(), buffer.size() - outLeft);
        if (result != static_cast<std::size_t>(-1)) continue;
        // The output buffer was full: the input position is kept and the next round continues with
        // an empty buffer.
        if (errno == E2BIG) continue;
        // EILSEQ, or EINVAL for a sequence cut off at the end: one replacement, then go on.
        out.append(kReplacement);
        // Steps a whole unit to stay aligned: two bytes in UTF-16, but one if a single byte is
        // left, so inLeft cannot wrap below zero.
        const std::size_t step = std::min(unit, inLeft);
        in += step;
        inLeft -= step;
        // Puts the converter back in its initial shift state, so the failed sequence does not
        // affect what follows.
        iconv(handle, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

}  // namespace qorv::extract
