#pragma once
// The content types of compound files, told apart by the streams under the root.

#include <string>
#include <string_view>

#include "dlp/extract/DataSource.h"
#include "dlp/extract/ExtractionSession.h"

namespace qorv::extract {

namespace mime {
inline constexpr std::string_view kDoc = "application/msword";
inline constexpr std::string_view kXls = "application/vnd.ms-excel";
inline constexpr std::string_view kPpt = "application/vnd.ms-powerpoint";
// A password-protected OOXML package: an encrypted package inside a compound file.
inline constexpr std::string_view kEncryptedOoxml = "application/encrypted";
// Any other compound file, and one whose directory cannot be read.
inline constexpr std::string_view kCompoundFile = "application/x-ole-storage";
}  // namespace mime

// The type of a document that starts with the compound-file signature.
std::string compoundFileType(const DataSource& source, ExtractionSession& session);

// A worksheet file of Excel 2.x to 4.0, read by the workbook reader though not a compound file: it
// starts with a BIFF2, 3 or 4 BOF record of a worksheet, chart, macro sheet or workbook.
bool isOldWorksheetFile(std::string_view bytes);

}  // namespace qorv::extract
