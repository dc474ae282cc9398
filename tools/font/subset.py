"""Cuts a variable WOFF2 font down to the interface's 222 characters, keeping its weight axis.

    subset.py <source .woff2> <target .woff2>
"""
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

# Basic Latin and Latin-1 (printable), and what Dutch text and its numbers need beyond them:
# dashes, curly and low quotes, single guillemets, bullet, ellipsis, fraction slash, euro, trade
# mark, minus and division slash, a few letters (Ă ı Œ œ), modifier accents and the combining
# accents that decomposed input carries.
CHARACTERS = (
    list(range(0x20, 0x7F))
    + list(range(0xA0, 0x100))
    + [0x102, 0x131, 0x152, 0x153, 0x2C6, 0x2DA, 0x2DC]
    + [0x300, 0x301, 0x303, 0x304, 0x308, 0x309, 0x323]
    + [0x2013, 0x2014, 0x2018, 0x2019, 0x201A, 0x201C, 0x201D, 0x201E]
    + [0x2022, 0x2026, 0x2039, 0x203A, 0x2044, 0x20AC, 0x2122, 0x2212, 0x2215]
)


def main(source, target):
    assert len(CHARACTERS) == len(set(CHARACTERS)) == 222, len(set(CHARACTERS))
    font = TTFont(source)
    axes = [(a.axisTag, a.minValue, a.maxValue) for a in font["fvar"].axes]
    assert axes == [("wght", 100, 900)], axes
    missing = [hex(c) for c in CHARACTERS if c not in font.getBestCmap()]
    assert not missing, "niet in het bronlettertype: %s" % missing
    options = subset.Options()
    options.flavor = "woff2"
    options.layout_features = ["*"]
    options.name_IDs = ["*"]
    options.notdef_outline = True
    options.drop_tables += ["DSIG"]
    sub = subset.Subsetter(options)
    sub.populate(unicodes=CHARACTERS)
    sub.subset(font)
    font.flavor = "woff2"
    font.save(target)
    check = TTFont(target)
    assert sorted(check.getBestCmap()) == sorted(CHARACTERS)
    assert [(a.axisTag, a.minValue, a.maxValue) for a in check["fvar"].axes] == axes


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
