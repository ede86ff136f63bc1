#!/usr/bin/python3
"""Writes the ODT and ODP that make_office_samples.sh converts to DOC and PPT."""
import os
import sys

from odf.opendocument import OpenDocumentPresentation, OpenDocumentText
from odf.draw import Frame, Page, TextBox
from odf.style import MasterPage, PageLayout
from odf.table import Table, TableCell, TableColumn, TableRow
from odf.text import P

DOC_LINES = ["Sample document for extraction", "Customer Zoë Müller, card 4111111111111111"]
SLIDES = ["First slide title", "Second slide: café crème", "Third slide"]


def write_text(folder):
    doc = OpenDocumentText()
    for line in DOC_LINES:
        doc.text.addElement(P(text=line))
    table = Table(name="T")
    table.addElement(TableColumn(numbercolumnsrepeated=2))
    row = TableRow()
    for value in ("cell one", "cell two"):
        cell = TableCell()
        cell.addElement(P(text=value))
        row.addElement(cell)
    table.addElement(row)
    doc.text.addElement(table)
    doc.save(os.path.join(folder, "sample.odt"))


def write_slides(folder):
    doc = OpenDocumentPresentation()
    layout = PageLayout(name="PL")
    doc.automaticstyles.addElement(layout)
    master = MasterPage(name="Default", pagelayoutname=layout)
    doc.masterstyles.addElement(master)
    for index, title in enumerate(SLIDES):
        page = Page(name="page%d" % (index + 1), masterpagename=master)
        frame = Frame(width="20cm", height="3cm", x="1cm", y="1cm")
        box = TextBox()
        box.addElement(P(text=title))
        frame.addElement(box)
        page.addElement(frame)
        doc.presentation.addElement(page)
    doc.save(os.path.join(folder, "sample.odp"))


if __name__ == "__main__":
    write_text(sys.argv[1])
    write_slides(sys.argv[1])
