#include "IworkBuilder.h"

#include "ZipBuilder.h"

namespace zeph::testing {
namespace {

const std::string kVersion = "92008102400";
const std::string kSharedNamespaces =
    "xmlns:sf=\"http://developer.apple.com/namespaces/sf\" xmlns:sfa=\"http://developer.apple.com/namespaces/sfa\"";

std::string textStorage(const std::vector<std::string>& paragraphs, const std::string& kind) {
    std::string xml = "<sf:text-storage sf:kind=\"" + kind + "\"><sf:text-body>";
    for (const std::string& paragraph : paragraphs) xml += "<sf:p>" + paragraph + "</sf:p>";
    return xml + "</sf:text-body></sf:text-storage>";
}

// A slide shape's text is read only when the shape has an outline.
const std::string kRectanglePath =
    "<sf:path><sf:point-path sf:type=\"rectangle\"><sf:point sfa:x=\"200\" sfa:y=\"100\"/>"
    "<sf:size sfa:w=\"200\" sfa:h=\"100\"/></sf:point-path></sf:path>";

}  // namespace

std::string pagesPackage(const std::vector<std::string>& paragraphs, const std::string& doctype) {
    const std::string xml = "<?xml version=\"1.0\"?>\n" + doctype +
                            "<sl:document xmlns:sl=\"http://developer.apple.com/namespaces/sl\" " + kSharedNamespaces +
                            " sl:version=\"" + kVersion + "\">" + textStorage(paragraphs, "body") + "</sl:document>";
    return ZipBuilder().add("index.xml", xml).bytes();
}

std::string numbersPackage(const std::vector<std::vector<NumbersCell>>& rows) {
    const std::size_t columns = rows.empty() ? 0 : rows.front().size();
    const std::string rowCount = std::to_string(rows.size());
    const std::string columnCount = std::to_string(columns);
    std::string cells;
    for (const auto& row : rows)
        for (const NumbersCell& cell : row)
            cells += cell.numeric ? "<sf:n sf:v=\"" + cell.value + "\"/>" : "<sf:t><sf:ct sfa:s=\"" + cell.value + "\"/></sf:t>";
    std::string grid = "<sf:grid sf:numrows=\"" + rowCount + "\" sf:numcols=\"" + columnCount + "\"><sf:columns sf:count=\"" +
                       columnCount + "\">";
    for (std::size_t i = 0; i < columns; ++i) grid += "<sf:grid-column sf:width=\"90\"/>";
    grid += "</sf:columns><sf:rows sf:count=\"" + rowCount + "\">";
    for (std::size_t i = 0; i < rows.size(); ++i) grid += "<sf:grid-row sf:height=\"20\"/>";
    grid += "</sf:rows><sf:datasource>" + cells + "</sf:datasource></sf:grid>";
    const std::string xml =
        "<?xml version=\"1.0\"?>\n<ls:document xmlns:ls=\"http://developer.apple.com/namespaces/ls\" " + kSharedNamespaces +
        " ls:version=\"" + kVersion + "\"><ls:workspace-array><ls:workspace ls:workspace-name=\"Sheet 1\"><ls:page-info>"
        "<sf:layers><sf:layer><sf:drawables><sf:tabular-info><sf:tabular-model sf:name=\"Table 1\" sf:num-rows=\"" +
        rowCount + "\" sf:num-cols=\"" + columnCount + "\">" + grid +
        "</sf:tabular-model></sf:tabular-info></sf:drawables></sf:layer></sf:layers></ls:page-info></ls:workspace>"
        "</ls:workspace-array></ls:document>";
    return ZipBuilder().add("index.xml", xml).bytes();
}

std::string keynotePackage(const std::string& slideText, const std::string& notesText) {
    const std::string xml =
        "<?xml version=\"1.0\"?>\n<key:presentation xmlns:key=\"http://developer.apple.com/namespaces/keynote2\" " +
        kSharedNamespaces + " key:version=\"" + kVersion +
        "\"><key:slide-list><key:slide><key:page><sf:layers><sf:layer><sf:drawables><sf:shape>" + kRectanglePath + "<sf:text>" +
        textStorage({slideText}, "textbox") + "</sf:text></sf:shape></sf:drawables></sf:layer></sf:layers></key:page><key:notes>" +
        textStorage({notesText}, "note") + "</key:notes></key:slide></key:slide-list></key:presentation>";
    return ZipBuilder().add("index.apxl", xml).bytes();
}

}  // namespace zeph::testing
