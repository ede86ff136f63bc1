#include "dlp/extract/PlainTextReader.h"

#include "dlp/extract/TextDecoding.h"

namespace qorv::extract {

void readPlainText(const DataSource& document, ExtractionSession& session) {
    const std::string charset = charsetOf(document.bytes);
    session.out().text(decodeToUtf8(document.bytes, charset, session.limits().outputBytes));
}

}  // namespace qorv::extract
