"""Writes the office and PDF fixtures of the extraction tests into the folder given.

Run by the system interpreter that the Debian packages python3-docx, python3-openpyxl,
python3-odf and python3-reportlab install into.
"""
import os
import sys
import zipfile

import docx
import docx.opc.constants
import docx.oxml.shared
import openpyxl
from openpyxl.comments import Comment
from odf.draw import Frame, Page, TextBox
from odf.opendocument import OpenDocumentPresentation, OpenDocumentSpreadsheet, OpenDocumentText
from odf.style import Footer, Header, MasterPage, PageLayout
from odf.table import Table, TableCell, TableRow
from odf.text import A, H, LineBreak, P, S, Span
from odf.text import Tab as OdfTab
from reportlab.pdfgen import canvas

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def path(name):
    return os.path.join(out, name)


def add_hyperlink(paragraph, url, text):
    part = paragraph.part
    rel_id = part.relate_to(url, docx.opc.constants.RELATIONSHIP_TYPE.HYPERLINK, is_external=True)
    link = docx.oxml.shared.OxmlElement("w:hyperlink")
    link.set(docx.oxml.shared.qn("r:id"), rel_id)
    run = docx.oxml.shared.OxmlElement("w:r")
    text_element = docx.oxml.shared.OxmlElement("w:t")
    text_element.text = text
    run.append(text_element)
    link.append(run)
    paragraph._p.append(link)


def write_docx():
    document = docx.Document()
    section = document.sections[0]
    section.header.paragraphs[0].text = "Header words"
    section.footer.paragraphs[0].text = "Footer words"
    document.add_heading("Quarterly report", level=1)
    document.add_paragraph("Body paragraph one.")
    table = document.add_table(rows=2, cols=2)
    table.cell(0, 0).text = "Name"
    table.cell(0, 1).text = "Card"
    table.cell(1, 0).text = "Alice"
    table.cell(1, 1).text = "4111 1111 1111 1111"
    paragraph = document.add_paragraph("Write to ")
    add_hyperlink(paragraph, "mailto:alice@example.com", "Alice")
    document.add_paragraph("Last paragraph.")
    document.save(path("report.docx"))


def restore_with_content_types_last(source, target):
    with zipfile.ZipFile(source) as original, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as copy:
        names = original.namelist()
        names.sort(key=lambda name: name == "[Content_Types].xml")
        for name in names:
            copy.writestr(name, original.read(name))


def write_xlsx():
    workbook = openpyxl.Workbook()
    first = workbook.active
    first.title = "Cards"
    first.append(["Shared words", 4111111111111111, 2.5, True])
    first.append(["Second row", 42])
    second = workbook.create_sheet("Later")
    second.append(["Second sheet words"])
    workbook.save(path("plain.xlsx"))
    # openpyxl writes every string as shared: add an inline string and a formula string.
    with zipfile.ZipFile(path("plain.xlsx")) as original, zipfile.ZipFile(path("book.xlsx"), "w", zipfile.ZIP_DEFLATED) as copy:
        for name in original.namelist():
            data = original.read(name)
            if name == "xl/worksheets/sheet1.xml":
                text = data.decode("utf-8")
                extra = ('<c r="E1" t="inlineStr"><is><t>Inline words</t></is></c>'
                         '<c r="F1" t="str"><f>CONCATENATE("Formula"," words")</f><v>Formula words</v></c></row>')
                text = text.replace("</row>", extra, 1)
                data = text.encode("utf-8")
            copy.writestr(name, data)
    os.remove(path("plain.xlsx"))


def write_odt():
    document = OpenDocumentText()
    document.text.addElement(H(outlinelevel=1, text="Odt heading"))
    paragraph = P(text="Odt")
    paragraph.addElement(S(c=3))
    paragraph.addText("spaced")
    paragraph.addElement(OdfTab())
    paragraph.addText("tabbed")
    paragraph.addElement(LineBreak())
    span = Span(text="second line")
    paragraph.addElement(span)
    document.text.addElement(paragraph)
    link_paragraph = P(text="Mail ")
    link_paragraph.addElement(A(href="mailto:bob@example.com", text="Bob"))
    document.text.addElement(link_paragraph)
    document.save(path("letter.odt"))


def write_ods():
    document = OpenDocumentSpreadsheet()
    table = Table(name="Sheet1")
    for values in (["Ods name", "Ods value"], ["Carol", "5500 0000 0000 0004"]):
        row = TableRow()
        for value in values:
            cell = TableCell(valuetype="string")
            cell.addElement(P(text=value))
            row.addElement(cell)
        table.addElement(row)
    document.spreadsheet.addElement(table)
    document.save(path("sheet.ods"))


def write_odp():
    document = OpenDocumentPresentation()
    layout = PageLayout(name="Layout")
    document.automaticstyles.addElement(layout)
    master = MasterPage(name="Master", pagelayoutname=layout)
    document.masterstyles.addElement(master)
    for words in ("Odp first slide", "Odp second slide"):
        page = Page(masterpagename=master)
        frame = Frame(width="20cm", height="3cm", x="1cm", y="1cm")
        box = TextBox()
        box.addElement(P(text=words))
        frame.addElement(box)
        page.addElement(frame)
        document.presentation.addElement(page)
    document.save(path("slides.odp"))


def write_xlsx_notes():
    workbook = openpyxl.Workbook()
    sheet = workbook.active
    sheet.append(["Noted cell words"])
    sheet["A1"].comment = Comment("Cell comment words", "Reviewer")
    sheet.oddHeader.center.text = "Sheet header words"
    sheet.oddFooter.right.text = "Sheet footer words &P"
    workbook.save(path("notes.xlsx"))


def write_odt_headers():
    document = OpenDocumentText()
    layout = PageLayout(name="Layout")
    document.automaticstyles.addElement(layout)
    master = MasterPage(name="Standard", pagelayoutname=layout)
    header = Header()
    header.addElement(P(text="Page header words"))
    master.addElement(header)
    footer = Footer()
    footer.addElement(P(text="Page footer words"))
    master.addElement(footer)
    document.masterstyles.addElement(master)
    document.text.addElement(P(text="Odt body words"))
    document.save(path("headers.odt"))


def write_pdf(name, pages, password=None):
    pdf = canvas.Canvas(path(name), encrypt=password) if password else canvas.Canvas(path(name))
    for lines in pages:
        y = 780
        for line in lines:
            pdf.drawString(56, y, line)
            y -= 16
        pdf.showPage()
    pdf.save()


write_docx()
restore_with_content_types_last(path("report.docx"), path("report-types-last.docx"))
write_xlsx()
write_xlsx_notes()
write_odt()
write_odt_headers()
write_ods()
write_odp()
write_pdf("two-pages.pdf", [["First page words", "Alpha beta gamma"], ["Second page words", "Delta epsilon"]])
write_pdf("locked.pdf", [["Secret words"]], password="secret")
