/*
 * Fills a ReaderRegistry with the built-in readers, so that a document's MIME type selects the
 * function that extracts its text. Single formats are registered here by type, while archives, ODF
 * and compound files add their own through helper functions.
 */
#include "dlp/extract/StandardReaders.h"

#include "dlp/extract/ArchiveReader.h"
#include "dlp/extract/CompoundFileReaders.h"
#include "dlp/extract/HtmlReader.h"
#include "dlp/extract/IworkReader.h"
#include "dlp/extract/MimeTypes.h"
#include "dlp/extract/OdfReader.h"
#include "dlp/extract/OoxmlReaders.h"
#include "dlp/extract/PdfReader.h"
#include "dlp/extract/PlainTextReader.h"
#include "dlp/extract/RtfReader.h"
#include "dlp/extract/XlsbReader.h"
#include "dlp/extract/XlsbIworkSniffer.h"
#include "dlp/extract/XmlReader.h"

namespace qorv::extract {

void addStandardReaders(ReaderRegistry& readers) {
    addArchiveReaders(readers);
    readers.addDocumentReader(mime::kHtml, readHtml);
    readers.addDocumentReader("application/xhtml+xml", readHtml);
    readers.addDocumentReader(mime::kXml, readXml);
    readers.addDocumentReader(mime::kApplicationXml, readXml);
    readers.addDocumentReader(mime::kDocx, readDocx);
    readers.addDocumentReader(mime::kXlsx, readXlsx);
    readers.addDocumentReader(mime::kPptx, readPptx);
    addOdfReaders(readers);
    readers.addDocumentReader(mime::kPdf, readPdf);
    addCompoundFileReaders(readers);
    readers.addDocumentReader("text/rtf", readRtf);
    readers.addDocumentReader(mime::kXlsb, readXlsb);
    // The three iWork types share one reader function.
    for (const auto type : {mime::kPages, mime::kNumbers, mime::kKeynote}) readers.addDocumentReader(type, readIwork);
    // Plain text is set through its own call and not under a MIME type, unlike the readers above.
    readers.setPlainTextReader(readPlainText);
}

}  // namespace qorv::extract
