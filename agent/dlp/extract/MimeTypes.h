/*
 * Holds the MIME types as string_view constants, so that reader registration and lookup tables
 * share one spelling.
 */
#pragma once
// The content types the chain dispatches on.

#include <string_view>

namespace qorv::extract::mime {

inline constexpr std::string_view kZip = "application/zip";
inline constexpr std::string_view kDocx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
inline constexpr std::string_view kXlsx = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
inline constexpr std::string_view kPptx = "application/vnd.openxmlformats-officedocument.presentationml.presentation";
// This prefix and the suffix below are not whole types: addOdfReaders puts a kind between them, as
// in application/vnd.oasis.opendocument.text-flat-xml.
inline constexpr std::string_view kOdfPrefix = "application/vnd.oasis.opendocument.";
inline constexpr std::string_view kFlatOdfSuffix = "-flat-xml";
inline constexpr std::string_view kHtml = "text/html";
inline constexpr std::string_view kXml = "text/xml";
inline constexpr std::string_view kApplicationXml = "application/xml";
inline constexpr std::string_view kPdf = "application/pdf";

}  // namespace qorv::extract::mime
