/*
 * Adapts three librevenge callback interfaces to the one IworkTextSink that readIwork passes to
 * parseInto. The parser drives the calls: text goes straight through, most openings write nothing,
 * and closing calls end paragraphs, rows and blocks. Rows and cells also act on their opening,
 * since the sink counts columns from there. The classes hold no state but the sink reference, so
 * whether text is written, and with which breaks, is decided in the sink. The empty overrides are
 * needed because librevenge declares these methods pure virtual.
 */
#pragma once
// The librevenge interfaces libetonyek parses into, each passing text and table structure to an
// IworkTextSink; everything else (styles, shapes, charts, pictures) is dropped.

#include <librevenge/librevenge.h>

#include "dlp/extract/IworkTextSink.h"

namespace qorv::extract {

// Starts a cell at the column the producer names, writing its number when it holds one.
void openCell(IworkTextSink& sink, const librevenge::RVNGPropertyList& cell);

// Pages: body, headers, footers, notes, text boxes and tables.
class IworkTextDocumentSink final : public librevenge::RVNGTextInterface {
public:
    // The sink is borrowed and has to outlive this object; readIwork declares it outside the call
    // that builds the generator.
    explicit IworkTextDocumentSink(IworkTextSink& sink) : sink_(sink) {}

    // Title, author and similar details come as properties here and are not written.
    void setDocumentMetaData(const librevenge::RVNGPropertyList &) override {}
    void startDocument(const librevenge::RVNGPropertyList &) override {}
    void endDocument() override {}
    void definePageStyle(const librevenge::RVNGPropertyList &) override {}
    void defineEmbeddedFont(const librevenge::RVNGPropertyList &) override {}
    void openPageSpan(const librevenge::RVNGPropertyList &) override {}
    void closePageSpan() override {}
    void openHeader(const librevenge::RVNGPropertyList &) override {}
    // The opening call writes nothing, so this is what keeps the header's text from running into
    // whatever the parser sends next.
    void closeHeader() override { sink_.blockEnd(); }
    void openFooter(const librevenge::RVNGPropertyList &) override {}
    void closeFooter() override { sink_.blockEnd(); }
    void defineParagraphStyle(const librevenge::RVNGPropertyList &) override {}
    void openParagraph(const librevenge::RVNGPropertyList &) override {}
    // Outside a cell this writes a line break at once. Inside one the break waits for more text,
    // so a cell with a single paragraph stays on its row's line.
    void closeParagraph() override { sink_.paragraphEnd(); }
    void defineCharacterStyle(const librevenge::RVNGPropertyList &) override {}
    void openSpan(const librevenge::RVNGPropertyList &) override {}
    void closeSpan() override {}
    // The link's target is among these properties and is not written; its visible text arrives
    // through insertText like any other.
    void openLink(const librevenge::RVNGPropertyList &) override {}
    void closeLink() override {}
    void defineSectionStyle(const librevenge::RVNGPropertyList &) override {}
    void openSection(const librevenge::RVNGPropertyList &) override {}
    void closeSection() override {}
    // A tab typed in the document does not move the sink's column count, which only cellStart
    // advances within a row.
    void insertTab() override { sink_.tab(); }
    // Sent as text, so a space also releases a waiting paragraph break, and is dropped in a cell
    // whose number has been written.
    void insertSpace() override { sink_.text(" "); }
    // Dropped by the sink in a cell whose number openCell has written: a value of 1234.5 displayed
    // as $1,234.50 would otherwise appear twice, in two forms.
    void insertText(const librevenge::RVNGString &text) override { sink_.text(text.cstr()); }
    void insertLineBreak() override { sink_.lineBreak(); }
    // A field is described by its properties and brings no text through this call, so page numbers
    // and the like leave nothing.
    void insertField(const librevenge::RVNGPropertyList &) override {}
    void openOrderedListLevel(const librevenge::RVNGPropertyList &) override {}
    // Bullets and numbering belong to the level's properties, so items are written without their
    // marker or indent.
    void openUnorderedListLevel(const librevenge::RVNGPropertyList &) override {}
    void closeOrderedListLevel() override {}
    void closeUnorderedListLevel() override {}
    void openListElement(const librevenge::RVNGPropertyList &) override {}
    // A list element can hold text directly, with no paragraph around it, so its end has to end
    // the line as a paragraph's does.
    void closeListElement() override { sink_.paragraphEnd(); }
    void openFootnote(const librevenge::RVNGPropertyList &) override {}
    // The note is written where the parser sends it, continuing the current line, and this ends
    // that line before the body text goes on.
    void closeFootnote() override { sink_.blockEnd(); }
    void openEndnote(const librevenge::RVNGPropertyList &) override {}
    void closeEndnote() override { sink_.blockEnd(); }
    void openComment(const librevenge::RVNGPropertyList &) override {}
    void closeComment() override { sink_.blockEnd(); }
    void openTextBox(const librevenge::RVNGPropertyList &) override {}
    // blockEnd also discards a paragraph break still waiting in a cell, since it ends the line
    // itself.
    void closeTextBox() override { sink_.blockEnd(); }
    void openTable(const librevenge::RVNGPropertyList &) override {}
    // Restarts the column count, so that gaps in this row are measured from column 0 and not from
    // where the last row stopped.
    void openTableRow(const librevenge::RVNGPropertyList &) override { sink_.rowStart(); }
    // Writes the line break that ends the row, also for a row in which no cell was opened.
    void closeTableRow() override { sink_.rowEnd(); }
    // A numeric value is written here, before the cell's text callbacks arrive, which is how the
    // sink knows to drop them.
    void openTableCell(const librevenge::RVNGPropertyList &propList) override { openCell(sink_, propList); }
    // Has to follow every opened cell: it lifts the number flag, without which text after a
    // numeric cell would be dropped until another cell opened or closed.
    void closeTableCell() override { sink_.cellEnd(); }
    // The spanning cell has already counted these positions: one at column 0 spanning 3 sets the
    // next column to 3, and a cell there gets a single tab. Passing covered cells to openCell
    // would add a tab for each.
    void insertCoveredTableCell(const librevenge::RVNGPropertyList &) override {}
    void closeTable() override {}
    void openFrame(const librevenge::RVNGPropertyList &) override {}
    void closeFrame() override {}
    // The object's bytes come in the properties, which are not read, so a picture gives no text.
    void insertBinaryObject(const librevenge::RVNGPropertyList &) override {}
    void insertEquation(const librevenge::RVNGPropertyList &) override {}
    void openGroup(const librevenge::RVNGPropertyList &) override {}
    void closeGroup() override {}
    void defineGraphicStyle(const librevenge::RVNGPropertyList &) override {}
    void drawRectangle(const librevenge::RVNGPropertyList &) override {}
    void drawEllipse(const librevenge::RVNGPropertyList &) override {}
    void drawPolygon(const librevenge::RVNGPropertyList &) override {}
    void drawPolyline(const librevenge::RVNGPropertyList &) override {}
    void drawPath(const librevenge::RVNGPropertyList &) override {}
    void drawConnector(const librevenge::RVNGPropertyList &) override {}

private:
    IworkTextSink& sink_;
};

// Keynote: slides, their text objects, tables and notes.
class IworkPresentationSink final : public librevenge::RVNGPresentationInterface {
public:
    // Borrows the sink on the same terms as the text document class: one sink serves the whole
    // parse.
    explicit IworkPresentationSink(IworkTextSink& sink) : sink_(sink) {}

    void startDocument(const librevenge::RVNGPropertyList &) override {}
    void endDocument() override {}
    void setDocumentMetaData(const librevenge::RVNGPropertyList &) override {}
    void defineEmbeddedFont(const librevenge::RVNGPropertyList &) override {}
    void startSlide(const librevenge::RVNGPropertyList &) override {}
    // Ends the slide's last line. Since startSlide reads no properties, nothing marks where one
    // slide gives way to the next but this line end.
    void endSlide() override { sink_.blockEnd(); }
    void startMasterSlide(const librevenge::RVNGPropertyList &) override {}
    // No state marks a master slide as open, so text sent between the two master calls is written
    // just as slide text is.
    void endMasterSlide() override {}
    void setStyle(const librevenge::RVNGPropertyList &) override {}
    void setSlideTransition(const librevenge::RVNGPropertyList &) override {}
    void startLayer(const librevenge::RVNGPropertyList &) override {}
    void endLayer() override {}
    void startEmbeddedGraphics(const librevenge::RVNGPropertyList &) override {}
    void endEmbeddedGraphics() override {}
    void openGroup(const librevenge::RVNGPropertyList &) override {}
    void closeGroup() override {}
    void drawRectangle(const librevenge::RVNGPropertyList &) override {}
    void drawEllipse(const librevenge::RVNGPropertyList &) override {}
    void drawPolygon(const librevenge::RVNGPropertyList &) override {}
    void drawPolyline(const librevenge::RVNGPropertyList &) override {}
    void drawPath(const librevenge::RVNGPropertyList &) override {}
    void drawGraphicObject(const librevenge::RVNGPropertyList &) override {}
    void drawConnector(const librevenge::RVNGPropertyList &) override {}
    void startTextObject(const librevenge::RVNGPropertyList &) override {}
    // Keeps the text of separate objects on separate lines. They are written in the order the
    // parser sends them, because their positions are not read.
    void endTextObject() override { sink_.blockEnd(); }
    void insertTab() override { sink_.tab(); }
    void insertSpace() override { sink_.text(" "); }
    void insertText(const librevenge::RVNGString &text) override { sink_.text(text.cstr()); }
    void insertLineBreak() override { sink_.lineBreak(); }
    void insertField(const librevenge::RVNGPropertyList &) override {}
    void openOrderedListLevel(const librevenge::RVNGPropertyList &) override {}
    void openUnorderedListLevel(const librevenge::RVNGPropertyList &) override {}
    void closeOrderedListLevel() override {}
    void closeUnorderedListLevel() override {}
    void openListElement(const librevenge::RVNGPropertyList &) override {}
    // Ends the item's line; inside a table cell it only leaves a break waiting, as a paragraph
    // does.
    void closeListElement() override { sink_.paragraphEnd(); }
    void defineParagraphStyle(const librevenge::RVNGPropertyList &) override {}
    void openParagraph(const librevenge::RVNGPropertyList &) override {}
    void closeParagraph() override { sink_.paragraphEnd(); }
    void defineCharacterStyle(const librevenge::RVNGPropertyList &) override {}
    void openSpan(const librevenge::RVNGPropertyList &) override {}
    void closeSpan() override {}
    void openLink(const librevenge::RVNGPropertyList &) override {}
    void closeLink() override {}
    void startTableObject(const librevenge::RVNGPropertyList &) override {}
    void openTableRow(const librevenge::RVNGPropertyList &) override { sink_.rowStart(); }
    void closeTableRow() override { sink_.rowEnd(); }
    // Slide tables use the same openCell as the other two classes, so column gaps and numbers come
    // out alike in all three formats.
    void openTableCell(const librevenge::RVNGPropertyList &propList) override { openCell(sink_, propList); }
    void closeTableCell() override { sink_.cellEnd(); }
    void insertCoveredTableCell(const librevenge::RVNGPropertyList &) override {}
    // Nothing is left to end here: closeTableRow has already written the last row's line break.
    void endTableObject() override {}
    void startComment(const librevenge::RVNGPropertyList &) override {}
    void endComment() override { sink_.blockEnd(); }
    void startNotes(const librevenge::RVNGPropertyList &) override {}
    // Speaker notes are written like slide text, with no label of their own; this ends their last
    // line.
    void endNotes() override { sink_.blockEnd(); }
    void defineChartStyle(const librevenge::RVNGPropertyList &) override {}
    void openChart(const librevenge::RVNGPropertyList &) override {}
    void closeChart() override {}
    void openChartTextObject(const librevenge::RVNGPropertyList &) override {}
    void closeChartTextObject() override {}
    void openChartPlotArea(const librevenge::RVNGPropertyList &) override {}
    void closeChartPlotArea() override {}
    void insertChartAxis(const librevenge::RVNGPropertyList &) override {}
    // A series is described by its properties, which are not read, so charted values are not
    // written from here.
    void openChartSeries(const librevenge::RVNGPropertyList &) override {}
    void closeChartSeries() override {}
    void openAnimationSequence(const librevenge::RVNGPropertyList &) override {}
    void closeAnimationSequence() override {}
    void openAnimationGroup(const librevenge::RVNGPropertyList &) override {}
    void closeAnimationGroup() override {}
    void openAnimationIteration(const librevenge::RVNGPropertyList &) override {}
    void closeAnimationIteration() override {}
    void insertMotionAnimation(const librevenge::RVNGPropertyList &) override {}
    void insertColorAnimation(const librevenge::RVNGPropertyList &) override {}
    void insertAnimation(const librevenge::RVNGPropertyList &) override {}
    void insertEffect(const librevenge::RVNGPropertyList &) override {}

private:
    IworkTextSink& sink_;
};

// Numbers: sheets, rows and cells, and text outside tables.
class IworkSpreadsheetSink final : public librevenge::RVNGSpreadsheetInterface {
public:
    explicit IworkSpreadsheetSink(IworkTextSink& sink) : sink_(sink) {}

    void setDocumentMetaData(const librevenge::RVNGPropertyList &) override {}
    void startDocument(const librevenge::RVNGPropertyList &) override {}
    void endDocument() override {}
    void definePageStyle(const librevenge::RVNGPropertyList &) override {}
    void defineEmbeddedFont(const librevenge::RVNGPropertyList &) override {}
    void openPageSpan(const librevenge::RVNGPropertyList &) override {}
    void closePageSpan() override {}
    void openHeader(const librevenge::RVNGPropertyList &) override {}
    void closeHeader() override { sink_.blockEnd(); }
    void openFooter(const librevenge::RVNGPropertyList &) override {}
    void closeFooter() override { sink_.blockEnd(); }
    void defineSheetNumberingStyle(const librevenge::RVNGPropertyList &) override {}
    // Whatever the properties say of the sheet, its name included, is not written.
    void openSheet(const librevenge::RVNGPropertyList &) override {}
    // Follows the last row's own line break and closes the sheet as a block, so any text still on
    // an open line is ended before the next sheet.
    void closeSheet() override { sink_.blockEnd(); }
    // The row's properties are not read: row numbers skipped by the producer leave no blank lines,
    // and a repeat count does not write the row again.
    void openSheetRow(const librevenge::RVNGPropertyList &) override { sink_.rowStart(); }
    void closeSheetRow() override { sink_.rowEnd(); }
    // A cell at column 2 repeated 4 times moves the next column to 6, unless the session caps the
    // repeat, but its content is written once. A formula in the properties is not read.
    void openSheetCell(const librevenge::RVNGPropertyList &propList) override { openCell(sink_, propList); }
    void closeSheetCell() override { sink_.cellEnd(); }
    void defineChartStyle(const librevenge::RVNGPropertyList &) override {}
    void openChart(const librevenge::RVNGPropertyList &) override {}
    void closeChart() override {}
    void openChartTextObject(const librevenge::RVNGPropertyList &) override {}
    void closeChartTextObject() override {}
    void openChartPlotArea(const librevenge::RVNGPropertyList &) override {}
    void closeChartPlotArea() override {}
    void insertChartAxis(const librevenge::RVNGPropertyList &) override {}
    void openChartSerie(const librevenge::RVNGPropertyList &) override {}
    void closeChartSerie() override {}
    void defineParagraphStyle(const librevenge::RVNGPropertyList &) override {}
    void openParagraph(const librevenge::RVNGPropertyList &) override {}
    void closeParagraph() override { sink_.paragraphEnd(); }
    void defineCharacterStyle(const librevenge::RVNGPropertyList &) override {}
    void openSpan(const librevenge::RVNGPropertyList &) override {}
    void closeSpan() override {}
    void openLink(const librevenge::RVNGPropertyList &) override {}
    void closeLink() override {}
    void defineSectionStyle(const librevenge::RVNGPropertyList &) override {}
    void openSection(const librevenge::RVNGPropertyList &) override {}
    void closeSection() override {}
    void insertTab() override { sink_.tab(); }
    void insertSpace() override { sink_.text(" "); }
    // Cell kinds that openCell does not write as a number, such as dates, reach the output through
    // this call, as the text the parser gives.
    void insertText(const librevenge::RVNGString &text) override { sink_.text(text.cstr()); }
    void insertLineBreak() override { sink_.lineBreak(); }
    void insertField(const librevenge::RVNGPropertyList &) override {}
    void openOrderedListLevel(const librevenge::RVNGPropertyList &) override {}
    void openUnorderedListLevel(const librevenge::RVNGPropertyList &) override {}
    void closeOrderedListLevel() override {}
    void closeUnorderedListLevel() override {}
    void openListElement(const librevenge::RVNGPropertyList &) override {}
    void closeListElement() override { sink_.paragraphEnd(); }
    void openFootnote(const librevenge::RVNGPropertyList &) override {}
    void closeFootnote() override { sink_.blockEnd(); }
    void openComment(const librevenge::RVNGPropertyList &) override {}
    void closeComment() override { sink_.blockEnd(); }
    void openFrame(const librevenge::RVNGPropertyList &) override {}
    void closeFrame() override {}
    void insertBinaryObject(const librevenge::RVNGPropertyList &) override {}
    void openTextBox(const librevenge::RVNGPropertyList &) override {}
    // Text outside the sheet's cells is ended as a block, so it does not share a line with a row
    // that follows.
    void closeTextBox() override { sink_.blockEnd(); }
    void openTable(const librevenge::RVNGPropertyList &) override {}
    void openTableRow(const librevenge::RVNGPropertyList &) override { sink_.rowStart(); }
    void closeTableRow() override { sink_.rowEnd(); }
    // Tables and sheets feed the same row and cell state; the sink tracks one current cell, not a
    // stack of them.
    void openTableCell(const librevenge::RVNGPropertyList &propList) override { openCell(sink_, propList); }
    void closeTableCell() override { sink_.cellEnd(); }
    void insertCoveredTableCell(const librevenge::RVNGPropertyList &) override {}
    void closeTable() override {}
    void openGroup(const librevenge::RVNGPropertyList &) override {}
    void closeGroup() override {}
    void defineGraphicStyle(const librevenge::RVNGPropertyList &) override {}
    void drawRectangle(const librevenge::RVNGPropertyList &) override {}
    void drawEllipse(const librevenge::RVNGPropertyList &) override {}
    void drawPolygon(const librevenge::RVNGPropertyList &) override {}
    void drawPolyline(const librevenge::RVNGPropertyList &) override {}
    void drawPath(const librevenge::RVNGPropertyList &) override {}
    void drawConnector(const librevenge::RVNGPropertyList &) override {}
    void insertEquation(const librevenge::RVNGPropertyList &) override {}

private:
    IworkTextSink& sink_;
};

}  // namespace qorv::extract
