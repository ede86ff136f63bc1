#pragma once
// Recognises the ZIP packages that carry no [Content_Types].xml or `mimetype` we could go by:
// XLSB workbooks (xl/workbook.bin) and iWork documents (Index/Document.iwa from 2013 on,
// index.xml or index.apxl before).

#include <optional>
#include <string>
#include <string_view>

#include "dlp/extract/ZipPackage.h"

namespace qorv::extract {

namespace mime {
inline constexpr std::string_view kXlsb = "application/vnd.ms-excel.sheet.binary.macroEnabled.12";
inline constexpr std::string_view kPages = "application/vnd.apple.pages";
inline constexpr std::string_view kNumbers = "application/vnd.apple.numbers";
inline constexpr std::string_view kKeynote = "application/vnd.apple.keynote";
}  // namespace mime

// The type of such a package; nothing for any other ZIP. The pages, numbers or keynote type of an
// iWork package is a first guess: the iWork reader goes by what libetonyek finds.
std::optional<std::string> xlsbOrIworkType(ZipPackage& package);

}  // namespace qorv::extract
