/*
 * Builds XLSX, PPTX, DOCX and ODF documents in memory and returns each as a string of bytes. Some
 * functions write one XML part from plain text and escape it on the way; the package functions
 * take such finished parts, store them as given, and tie them to their owner through a
 * relationship whose target is the same path the part is zipped under. A caller therefore builds
 * the parts first, puts them in the sheet or slide structs or passes them as arguments, and then
 * asks for the package. Text the package functions write themselves, such as cells and paragraphs,
 * is escaped there. Numbering starts afresh in each call, so the same input gives the same part
 * names and ids.
 */
#include "OfficePartsBuilder.h"

#include "ZipBuilder.h"

namespace zeph::testing {
namespace {

// Ends in a slash because short type names are appended to it; kNsR below is the same address
// without the slash, as a namespace.
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
const std::string kNsA = "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"";
const std::string kNsR = "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
const std::string kNsP = "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";
const std::string kNsSheet = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
// Holds office:version as well as the namespaces, so it belongs on a root element only.
const std::string kNsOdf =
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\"";

// The relationships of one part, written as they are added.
class Relationships {
public:
    // Returns the new id so that the owner's XML can refer to it as r:id; callers whose part is
    // found by type alone ignore it. Ids count from rId1 within one object, so each owning part
    // needs its own Relationships. Type and target go in unescaped and must be free of markup.
    std::string add(const std::string& type, const std::string& target) {
        const std::string id = "rId" + std::to_string(++count_);
        // A short name gets the common prefix, so "chart" becomes kRel + "chart"; a type that
        // already holds "://" is a full URI and is kept, which the Microsoft extension types need.
        const std::string uri = type.find("://") == std::string::npos ? kRel + type : type;
        xml_ += "<Relationship Id=\"" + id + "\" Type=\"" + uri + "\" Target=\"" + target + "\"/>";
        return id;
    }
    bool empty() const { return count_ == 0; }
    std::string xml() const {
        return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + xml_ + "</Relationships>";
    }

private:
    int count_ = 0;
    std::string xml_;
};

// A ZIP whose entries are all deflated or all stored.
struct DeflatingZip {
    // Must stay the first member: the package builders initialise this aggregate by position, as
    // {deflate, {}}.
    bool deflate;
    ZipBuilder zip;
    DeflatingZip& add(std::string name, std::string bytes) {
        zip.add(std::move(name), std::move(bytes), deflate);
        return *this;
    }
    std::string bytes() const { return zip.bytes(); }
};

// Declares only the main part, by an Override. The name comes without its leading slash, which is
// added here: "xl/workbook.xml" becomes "/xl/workbook.xml".
std::string contentTypes(const std::string& mainPart, const std::string& contentType) {
    return "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Override PartName=\"/" + mainPart +
           "\" ContentType=\"" + contentType + "\"/></Types>";
}

// One DrawingML paragraph with a single run. It uses the a: prefix without declaring it, so the
// enclosing part must carry kNsA.
std::string paragraph(const std::string& text) { return "<a:p><a:r><a:rPr lang=\"en-US\"/><a:t>" + xmlEscaped(text) + "</a:t></a:r></a:p>"; }

std::string odfParagraph(const std::string& text) { return "<text:p>" + xmlEscaped(text) + "</text:p>"; }

// Writes one master page per pair, named Page1, Page2 and so on, so that the style names stay
// distinct. With `regions` the header text goes in the left region and the fixed word "Page" in
// the right one; the footer is a plain paragraph either way. An empty list still gives the
// enclosing element.
std::string masterPages(const std::vector<std::pair<std::string, std::string>>& headerAndFooter, bool regions) {
    std::string xml = "<office:master-styles>";
    int number = 0;
    for (const auto& [header, footer] : headerAndFooter) {
        xml += "<style:master-page style:name=\"Page" + std::to_string(++number) + "\" style:page-layout-name=\"pm1\">";
        xml += regions ? "<style:header><style:region-left>" + odfParagraph(header) + "</style:region-left><style:region-right>" +
                             odfParagraph("Page") + "</style:region-right></style:header>"
                       : "<style:header>" + odfParagraph(header) + "</style:header>";
        xml += "<style:footer>" + odfParagraph(footer) + "</style:footer></style:master-page>";
    }
    return xml + "</office:master-styles>";
}

}  // namespace

// Works in one pass over the input, so the ampersands it writes are not escaped again: a<b & c
// becomes a&lt;b &amp; c. Apostrophes stay as they are, so the result fits element text and
// double-quoted attributes. UTF-8 sequences pass through unchanged, since their bytes never equal
// the four characters tested.
std::string xmlEscaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Each sheet's XML is built next to its own relationships, and the workbook part is written last,
// once the loop has filled the sheet list. Sheets are numbered from 1, and that number names the
// sheet and its comments, drawing and threaded comments, so the second sheet owns sheet2.xml and
// comments2.xml.
std::string xlsxWorkbook(const std::vector<XlsxSheet>& sheets, bool deflate) {
    DeflatingZip zip{deflate, {}};
    zip.add("[Content_Types].xml", contentTypes("xl/workbook.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"));
    Relationships bookRelationships;
    std::string sheetList;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const XlsxSheet& sheet = sheets[i];
        const std::string n = std::to_string(i + 1);
        // The id returned here links the sheet entry in the workbook to its part, so both must
        // come from the same add call.
        const std::string id = bookRelationships.add("worksheet", "worksheets/sheet" + n + ".xml");
        sheetList += "<sheet name=\"Sheet" + n + "\" sheetId=\"" + n + "\" r:id=\"" + id + "\"/>";

        Relationships sheetRelationships;
        std::string xml = "<worksheet " + kNsSheet + " " + kNsR + "><sheetData>";
        for (std::size_t row = 0; row < sheet.rows.size(); ++row) {
            const std::string r = std::to_string(row + 1);
            xml += "<row r=\"" + r + "\">";
            // The column is a single letter that moves on with each cell, so the third cell of the
            // second row is C2. A row may hold at most 26 cells, A to Z.
            char column = 'A';
            for (const std::string& cell : sheet.rows[row])
                xml += std::string("<c r=\"") + column++ + r + "\" t=\"inlineStr\"><is><t>" + xmlEscaped(cell) + "</t></is></c>";
            xml += "</row>";
        }
        xml += "</sheetData>";
        // SpreadsheetML fixes the order of a worksheet's children: sheetData, then headerFooter,
        // then drawing. Keep these blocks in that order.
        if (!sheet.headerFooter.empty()) {
            xml += "<headerFooter>";
            // The element name is written as given, while the codes are escaped: ("oddHeader",
            // "&CTitle") is stored as &amp;CTitle, and an XML reader gets &CTitle back.
            for (const auto& [element, stored] : sheet.headerFooter) xml += "<" + element + ">" + xmlEscaped(stored) + "</" + element + ">";
            xml += "</headerFooter>";
        }
        // The sheet XML has to name its drawing by relationship id, so this is done before the
        // worksheet element is closed. Targets are relative to xl/worksheets, so
        // "../drawings/drawing1.xml" means xl/drawings/drawing1.xml.
        if (!sheet.drawingXml.empty()) {
            xml += "<drawing r:id=\"" + sheetRelationships.add("drawing", "../drawings/drawing" + n + ".xml") + "\"/>";
            zip.add("xl/drawings/drawing" + n + ".xml", sheet.drawingXml);
        }
        xml += "</worksheet>";
        // Comments are tied to the sheet by the relationship type alone; nothing in the sheet XML
        // names them, so the id is dropped.
        if (!sheet.commentsXml.empty()) {
            sheetRelationships.add("comments", "../comments" + n + ".xml");
            zip.add("xl/comments" + n + ".xml", sheet.commentsXml);
        }
        if (!sheet.threadedCommentsXml.empty()) {
            sheetRelationships.add("http://schemas.microsoft.com/office/2017/10/relationships/threadedComment",
                                   "../threadedComments/threadedComment" + n + ".xml");
            zip.add("xl/threadedComments/threadedComment" + n + ".xml", sheet.threadedCommentsXml);
        }
        zip.add("xl/worksheets/sheet" + n + ".xml", xml);
        // Sits after every add to sheetRelationships, since xml() gives only what has been added
        // so far. A sheet without extra parts gets no .rels entry.
        if (!sheetRelationships.empty()) zip.add("xl/worksheets/_rels/sheet" + n + ".xml.rels", sheetRelationships.xml());
    }
    zip.add("xl/workbook.xml", "<workbook " + kNsSheet + " " + kNsR + "><sheets>" + sheetList + "</sheets></workbook>");
    zip.add("xl/_rels/workbook.xml.rels", bookRelationships.xml());
    return zip.bytes();
}

// Each note has two runs, as Excel writes them: a bold "Reviewer:" and then the text on a new
// line. The note ("B2", "Check") thus reads "Reviewer:", a line break, "Check".
// xml:space="preserve" keeps that leading line break. The cell reference is not escaped.
std::string xlsxComments(const std::vector<std::pair<std::string, std::string>>& notes) {
    std::string xml = "<comments " + kNsSheet + "><authors><author>Reviewer</author></authors><commentList>";
    for (const auto& [ref, text] : notes)
        xml += "<comment ref=\"" + ref + "\" authorId=\"0\"><text><r><rPr><b/></rPr><t>Reviewer:</t></r><r><t xml:space=\"preserve\">\n" +
               xmlEscaped(text) + "</t></r></text></comment>";
    return xml + "</commentList></comments>";
}

// Notes get the ids {C1}, {C2} and so on in list order, with the same person and time for all.
// None names a parent, so each one starts its own thread.
std::string xlsxThreadedComments(const std::vector<std::pair<std::string, std::string>>& notes) {
    std::string xml = "<ThreadedComments xmlns=\"http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments\">";
    int number = 0;
    for (const auto& [ref, text] : notes)
        xml += "<threadedComment ref=\"" + ref + "\" dT=\"2024-01-02T03:04:05.00\" personId=\"{P0}\" id=\"{C" +
               std::to_string(++number) + "}\"><text>" + xmlEscaped(text) + "</text></threadedComment>";
    return xml + "</ThreadedComments>";
}

std::string xlsxDrawing(const std::vector<std::string>& textBoxes) {
    std::string xml = "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" " + kNsA + ">";
    // Raised before use, so the shapes get the ids 2, 3 and so on. All boxes share one anchor and
    // lie on top of each other, which does not matter for their text.
    int number = 1;
    for (const std::string& text : textBoxes)
        xml += "<xdr:twoCellAnchor><xdr:from><xdr:col>1</xdr:col><xdr:row>1</xdr:row></xdr:from><xdr:to><xdr:col>4</xdr:col>"
               "<xdr:row>6</xdr:row></xdr:to><xdr:sp macro=\"\" textlink=\"\"><xdr:nvSpPr><xdr:cNvPr id=\"" +
               std::to_string(++number) + "\" name=\"TextBox\"/><xdr:cNvSpPr txBox=\"1\"/></xdr:nvSpPr><xdr:spPr/><xdr:txBody>"
               "<a:bodyPr/><a:lstStyle/>" + paragraph(text) + "</xdr:txBody></xdr:sp><xdr:clientData/></xdr:twoCellAnchor>";
    return xml + "</xdr:wsDr>";
}

// For each slide this writes the slide, then its optional parts, then the slide's .rels once all
// of them have been added. The presentation part comes after the loop because it needs the full
// slide list.
std::string pptxDeck(const std::vector<PptxSlide>& slides, bool deflate) {
    DeflatingZip zip{deflate, {}};
    zip.add("[Content_Types].xml",
            contentTypes("ppt/presentation.xml", "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"));
    Relationships deckRelationships;
    std::string slideList;
    // Counted over the whole deck, not per slide, because all slides share the ppt/comments,
    // ppt/diagrams and ppt/charts folders. If slide 1 has two charts and slide 2 has one, they
    // become chart1, chart2 and chart3. Notes need no counter: a slide has at most one, named by
    // the slide's number.
    int comments = 0, diagrams = 0, charts = 0;
    for (std::size_t i = 0; i < slides.size(); ++i) {
        const PptxSlide& slide = slides[i];
        const std::string n = std::to_string(i + 1);
        const std::string id = deckRelationships.add("slide", "slides/slide" + n + ".xml");
        // PresentationML requires slide ids of 256 or more, so the first slide gets 256, the next
        // 257. pptxModernComments refers to slide 256, the first one.
        slideList += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"" + id + "\"/>";
        zip.add("ppt/slides/slide" + n + ".xml", "<p:sld " + kNsA + " " + kNsR + " " + kNsP +
                                                     "><p:cSld><p:spTree><p:sp><p:txBody><a:bodyPr/>" + paragraph(slide.text) +
                                                     "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>");
        Relationships slideRelationships;
        if (!slide.notes.empty()) {
            slideRelationships.add("notesSlide", "../notesSlides/notesSlide" + n + ".xml");
            zip.add("ppt/notesSlides/notesSlide" + n + ".xml", "<p:notes " + kNsA + " " + kNsP +
                                                                   "><p:cSld><p:spTree><p:sp><p:txBody>" + paragraph(slide.notes) +
                                                                   "</p:txBody></p:sp></p:spTree></p:cSld></p:notes>");
        }
        for (const std::string& xml : slide.commentsXml) {
            const std::string name = "comment" + std::to_string(++comments) + ".xml";
            // The kind is told by the p188: prefix anywhere in the part, as pptxModernComments
            // writes it. A legacy part whose text contains "p188:" would be given the modern
            // relationship type.
            const bool modern = xml.find("p188:") != std::string::npos;
            slideRelationships.add(modern ? "http://schemas.microsoft.com/office/2018/10/relationships/comments" : "comments",
                                   "../comments/" + name);
            zip.add("ppt/comments/" + name, xml);
        }
        for (const std::string& xml : slide.diagramDataXml) {
            const std::string name = "data" + std::to_string(++diagrams) + ".xml";
            slideRelationships.add("diagramData", "../diagrams/" + name);
            zip.add("ppt/diagrams/" + name, xml);
        }
        for (const std::string& xml : slide.chartXml) {
            const std::string name = "chart" + std::to_string(++charts) + ".xml";
            slideRelationships.add("chart", "../charts/" + name);
            zip.add("ppt/charts/" + name, xml);
        }
        if (!slideRelationships.empty()) zip.add("ppt/slides/_rels/slide" + n + ".xml.rels", slideRelationships.xml());
    }
    zip.add("ppt/_rels/presentation.xml.rels", deckRelationships.xml());
    zip.add("ppt/presentation.xml", "<p:presentation " + kNsA + " " + kNsR + " " + kNsP + "><p:sldIdLst>" + slideList +
                                        "</p:sldIdLst></p:presentation>");
    return zip.bytes();
}

// Comments are indexed from 1 in list order and share one author, date and position. An empty list
// gives a part with no comments in it.
std::string pptxComments(const std::vector<std::string>& texts) {
    std::string xml = "<p:cmLst " + kNsA + " " + kNsR + " " + kNsP + ">";
    int index = 0;
    for (const std::string& text : texts)
        xml += "<p:cm authorId=\"0\" dt=\"2024-01-02T03:04:05.000\" idx=\"" + std::to_string(++index) +
               "\"><p:pos x=\"10\" y=\"10\"/><p:text>" + xmlEscaped(text) + "</p:text></p:cm>";
    return xml + "</p:cmLst>";
}

// One comment with one reply, dated a minute later. The reply list stands before the comment's own
// body, so a reader going in document order meets `reply` before `text`.
std::string pptxModernComments(const std::string& text, const std::string& reply) {
    const std::string body = "<p188:txBody><a:bodyPr/><a:lstStyle/>" + paragraph(text) + "</p188:txBody>";
    return "<p188:cmLst " + kNsA + " " + kNsR + " xmlns:p188=\"http://schemas.microsoft.com/office/powerpoint/2018/8/main\">"
           "<p188:cm id=\"{C1}\" authorId=\"{A1}\" created=\"2024-01-02T03:04:05.000\">"
           "<pc:sldMkLst xmlns:pc=\"http://schemas.microsoft.com/office/powerpoint/2013/main/command\"><pc:docMk/>"
           "<pc:sldMk cId=\"0\" sldId=\"256\"/></pc:sldMkLst>"
           "<p188:replyLst><p188:reply id=\"{R1}\" authorId=\"{A2}\" created=\"2024-01-02T03:05:05.000\">"
           "<p188:txBody><a:bodyPr/><a:lstStyle/>" + paragraph(reply) + "</p188:txBody></p188:reply></p188:replyLst>" + body +
           "</p188:cm></p188:cmLst>";
}

// The data model opens with a point of type "doc", the diagram's root, which has id {0} and an
// empty paragraph. The texts follow as points {1}, {2} and so on. The connection list stays empty,
// so the order of the points is the only order the texts have.
std::string smartArtData(const std::vector<std::string>& texts) {
    std::string xml = "<dgm:dataModel xmlns:dgm=\"http://schemas.openxmlformats.org/drawingml/2006/diagram\" " + kNsA +
                      "><dgm:ptLst><dgm:pt modelId=\"{0}\" type=\"doc\"><dgm:prSet/><dgm:spPr/><dgm:t><a:bodyPr/><a:lstStyle/>"
                      "<a:p><a:endParaRPr lang=\"en-US\"/></a:p></dgm:t></dgm:pt>";
    int number = 0;
    for (const std::string& text : texts)
        xml += "<dgm:pt modelId=\"{" + std::to_string(++number) + "}\"><dgm:prSet phldrT=\"[Text]\"/><dgm:spPr/><dgm:t><a:bodyPr/>"
               "<a:lstStyle/>" + paragraph(text) + "</dgm:t></dgm:pt>";
    return xml + "</dgm:ptLst><dgm:cxnLst/><dgm:bg/><dgm:whole/></dgm:dataModel>";
}

// The strings sit in the caches that charts keep beside their cell references, so the text can be
// read without a workbook. Each ptCount is the size of its own vector and idx counts from 0; the
// cell ranges are fixed text and do not follow the sizes. Values are written as given, so they
// should be numbers in text form.
std::string chartPart(const std::string& title, const std::string& series, const std::vector<std::string>& categories,
                      const std::vector<std::string>& values) {
    std::string categoryPoints, valuePoints;
    for (std::size_t i = 0; i < categories.size(); ++i)
        categoryPoints += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>" + xmlEscaped(categories[i]) + "</c:v></c:pt>";
    for (std::size_t i = 0; i < values.size(); ++i)
        valuePoints += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>" + xmlEscaped(values[i]) + "</c:v></c:pt>";
    return "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" " + kNsA + " " + kNsR +
           "><c:chart><c:title><c:tx><c:rich><a:bodyPr/><a:lstStyle/>" + paragraph(title) +
           "</c:rich></c:tx><c:overlay val=\"0\"/></c:title><c:plotArea><c:barChart><c:barDir val=\"col\"/>"
           "<c:ser><c:idx val=\"0\"/><c:order val=\"0\"/><c:tx><c:strRef><c:f>Sheet1!$B$1</c:f><c:strCache><c:ptCount val=\"1\"/>"
           "<c:pt idx=\"0\"><c:v>" + xmlEscaped(series) + "</c:v></c:pt></c:strCache></c:strRef></c:tx>"
           "<c:cat><c:strRef><c:f>Sheet1!$A$2:$A$9</c:f><c:strCache><c:ptCount val=\"" + std::to_string(categories.size()) + "\"/>" +
           categoryPoints + "</c:strCache></c:strRef></c:cat><c:val><c:numRef><c:f>Sheet1!$B$2:$B$9</c:f><c:numCache>"
           "<c:formatCode>General</c:formatCode><c:ptCount val=\"" + std::to_string(values.size()) + "\"/>" + valuePoints +
           "</c:numCache></c:numRef></c:val></c:ser></c:barChart></c:plotArea></c:chart></c:chartSpace>";
}

// The body holds only the paragraph of `bodyText`; charts and SmartArt are reached through the
// document's relationships and have no drawing in the body.
std::string docxWithDrawings(const std::string& bodyText, const std::vector<std::string>& chartXml,
                             const std::vector<std::string>& diagramDataXml) {
    ZipBuilder zip;
    zip.add("[Content_Types].xml",
            contentTypes("word/document.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"));
    zip.add("word/document.xml", "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
                                 "<w:p><w:r><w:t>" + xmlEscaped(bodyText) + "</w:t></w:r></w:p></w:body></w:document>");
    Relationships relationships;
    for (std::size_t i = 0; i < chartXml.size(); ++i) {
        // One name serves as both target and path: targets are relative to word/, so
        // "charts/chart1.xml" is zipped as word/charts/chart1.xml.
        const std::string name = "charts/chart" + std::to_string(i + 1) + ".xml";
        relationships.add("chart", name);
        zip.add("word/" + name, chartXml[i]);
    }
    for (std::size_t i = 0; i < diagramDataXml.size(); ++i) {
        const std::string name = "diagrams/data" + std::to_string(i + 1) + ".xml";
        relationships.add("diagramData", name);
        zip.add("word/" + name, diagramDataXml[i]);
    }
    if (!relationships.empty()) zip.add("word/_rels/document.xml.rels", relationships.xml());
    return zip.bytes();
}

// The result is a whole styles.xml, ready to pass to odtPackage.
std::string odfStyles(const std::vector<std::pair<std::string, std::string>>& headerAndFooter, bool regions) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-styles " + kNsOdf +
           "><office:styles/><office:automatic-styles/>" + masterPages(headerAndFooter, regions) + "</office:document-styles>";
}

std::string odtPackage(const std::vector<std::string>& paragraphs, const std::string& stylesXml) {
    ZipBuilder zip;
    // ODF wants the mimetype entry first in the ZIP and uncompressed, so that the type can be read
    // at a fixed place; hence the `false`, and nothing may be added before it.
    zip.add("mimetype", "application/vnd.oasis.opendocument.text", false);
    std::string body;
    for (const std::string& text : paragraphs) body += odfParagraph(text);
    zip.add("content.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content " + kNsOdf +
                               "><office:body><office:text>" + body + "</office:text></office:body></office:document-content>");
    if (!stylesXml.empty()) zip.add("styles.xml", stylesXml);
    return zip.bytes();
}

// The single-file form: master pages and body share one root element, and the type that odtPackage
// keeps in its mimetype entry is an attribute here. Headers are written without regions.
std::string flatOdt(const std::string& bodyText, const std::vector<std::pair<std::string, std::string>>& headerAndFooter) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document " + kNsOdf +
           " office:mimetype=\"application/vnd.oasis.opendocument.text\">" + masterPages(headerAndFooter, false) +
           "<office:body><office:text>" + odfParagraph(bodyText) + "</office:text></office:body></office:document>\n";
}

}  // namespace zeph::testing
