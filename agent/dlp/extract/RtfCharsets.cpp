#include "dlp/extract/RtfCharsets.h"

#include <iconv.h>

namespace qorv::extract {
namespace {

bool iconvKnows(const std::string& charset) {
    const iconv_t handle = iconv_open("UTF-8", charset.c_str());
    if (handle == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(handle);
    return true;
}

}  // namespace

std::string charsetOfFontCharset(std::int64_t fcharset) {
    switch (fcharset) {
        case 77: return "MACINTOSH";
        case 128: return "CP932";
        case 129: return "CP949";
        case 130: return "JOHAB";
        case 134: return "CP936";
        case 136: return "CP950";
        case 161: return "CP1253";
        case 162: return "CP1254";
        case 163: return "CP1258";
        case 177: return "CP1255";
        case 178: return "CP1256";
        case 186: return "CP1257";
        case 204: return "CP1251";
        case 222: return "CP874";
        case 238: return "CP1250";
        case 255: return "CP437";
        default: return {};
    }
}

std::string charsetOfCodePage(std::int64_t codePage) {
    if (codePage <= 0 || codePage > 65535) return {};
    if (codePage == 65001) return "UTF-8";
    if (codePage == 10000) return "MACINTOSH";
    std::string name = "CP" + std::to_string(codePage);
    return iconvKnows(name) ? name : std::string();
}

}  // namespace qorv::extract
