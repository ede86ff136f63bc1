#!/usr/bin/python3
"""Writes the python3-xlwt workbook of the compound-file extraction tests into the given folder."""
import os
import sys

import xlwt


def main(folder):
    os.makedirs(folder, exist_ok=True)
    book = xlwt.Workbook(encoding="utf-8")
    people = book.add_sheet("People")
    rows = [("Name", "City", "Card"), ("Zoë Müller", "Zürich", 4111111111111111), ("Ann Lee", "Oslo", 42.5)]
    for r, row in enumerate(rows):
        for c, value in enumerate(row):
            people.write(r, c, value)
    notes = book.add_sheet("Notes")
    notes.write(0, 0, "second sheet text")
    notes.write(1, 0, True)
    book.save(os.path.join(folder, "book.xls"))


if __name__ == "__main__":
    main(sys.argv[1])
