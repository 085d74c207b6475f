#!/usr/bin/env python3
"""Cuts Material Icons down to the icons the screens name, under a family of the client's own.

Usage: subset-icon-font.py SOURCE.ttf OUT.ttf FAMILY QML_FILE...

An icon is kept when its ligature name stands as a string literal in a QML file, so a new icon
needs nothing but its name in the screen. The family is renamed so that the system's own copies
of Material Icons (the WOFF2 one is Brotli-decoded at every load) never stand in for it.
"""
import pathlib
import re
import sys

from fontTools import subset
from fontTools.ttLib import TTFont


def ligature_subtables(font):
    for lookup in font["GSUB"].table.LookupList.Lookup:
        for table in lookup.SubTable:
            if lookup.LookupType == 7:  # extension
                table = table.ExtSubTable
            if table.LookupType == 4:
                yield table


def main():
    source, out, family, *qml = sys.argv[1:]
    font = TTFont(source)
    char_of = {glyph: chr(code) for code, glyph in font.getBestCmap().items()}
    glyph_of_name = {}
    for table in ligature_subtables(font):
        for first, ligatures in table.ligatures.items():
            for lig in ligatures:
                parts = [first, *lig.Component]
                if all(p in char_of for p in parts):
                    glyph_of_name["".join(char_of[p] for p in parts)] = lig.LigGlyph
    literals = set()
    for path in qml:
        literals.update(re.findall(r'"([a-z0-9_]+)"', pathlib.Path(path).read_text(encoding="utf-8")))
    names = sorted(literals & glyph_of_name.keys())
    if not names:
        sys.exit(f"no icon names found in {len(qml)} QML files")
    kept = {glyph_of_name[n] for n in names}
    # Only the kept icons' ligatures: the subsetter keeps every ligature its letters can form.
    for table in ligature_subtables(font):
        for first in list(table.ligatures):
            table.ligatures[first] = [l for l in table.ligatures[first] if l.LigGlyph in kept]
            if not table.ligatures[first]:
                del table.ligatures[first]

    options = subset.Options()
    options.layout_features = ["rlig", "liga"]
    options.name_IDs = ["*"]
    options.notdef_outline = True
    subsetter = subset.Subsetter(options)
    subsetter.populate(text="".join(sorted(set("".join(names)))), glyphs=sorted(kept))
    subsetter.subset(font)
    postscript = family.replace(" ", "") + "-Regular"
    for record in font["name"].names:
        if record.nameID in (1, 4, 16):  # family, full name, typographic family
            record.string = family
        elif record.nameID == 6:
            record.string = postscript
    font.save(out)
    print(f"{out}: {len(names)} icons", file=sys.stderr)


if __name__ == "__main__":
    main()
