"""Small but valid PDF and Word (.docx) files of a report's Markdown, written with the standard
library only: headings in bold, list items with a bullet, "**" marks left out. The PDF uses
Helvetica in WinAnsi encoding (a character outside it becomes "?"), A4 pages, lines wrapped to
the page; the Word file is the minimal package of one document part."""
import io
import re
import textwrap
import zipfile
from xml.sax.saxutils import escape

_HEADING = re.compile(r"^(#{1,3})\s+(.*)$")
_ITEM = re.compile(r"^\s*[-*]\s+(.*)$")


def blocks(markdown):
    """The Markdown as [(kind, text)]: kind "h1", "h2" (two or three "#"), "li" or "p"; blank
    lines dropped, "**" marks removed."""
    out = []
    for line in (markdown or "").split("\n"):
        line = line.rstrip("\r")
        if not line.strip():
            continue
        m = _HEADING.match(line)
        if m:
            out.append(("h1" if len(m.group(1)) == 1 else "h2", m.group(2).strip()))
            continue
        m = _ITEM.match(line)
        kind, text = ("li", m.group(1)) if m else ("p", line.strip())
        out.append((kind, text.replace("**", "")))
    return out


# ---- PDF ------------------------------------------------------------------------------------

_PAGE_W, _PAGE_H, _MARGIN = 595, 842, 56
# font, size, leading and the characters per line that fit the page's width
_STYLE = {"h1": ("F2", 18, 26, 48), "h2": ("F2", 13, 20, 66), "li": ("F1", 11, 15, 82), "p": ("F1", 11, 15, 86)}


def _pdf_text(text):
    raw = text.encode("cp1252", errors="replace")
    return raw.replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)")


def _pdf_lines(markdown):
    """[(font, size, leading, text)] for every printed line, wrapped."""
    out = []
    for kind, text in blocks(markdown):
        font, size, leading, width = _STYLE[kind]
        if kind in ("h1", "h2") and out:
            out.append(("F1", size, leading // 2, ""))
        pieces = textwrap.wrap(text, width) or [""]
        for i, piece in enumerate(pieces):
            if kind == "li":
                piece = ("\u2022 " if i == 0 else "  ") + piece
            out.append((font, size, leading, piece))
    return out or [("F1", 11, 15, "")]


def pdf(markdown, title="Verslag"):
    """The report as PDF bytes."""
    pages, page, y = [], [], _PAGE_H - _MARGIN
    for font, size, leading, text in _pdf_lines(markdown):
        if y - leading < _MARGIN and page:
            pages.append(page)
            page, y = [], _PAGE_H - _MARGIN
        y -= leading
        page.append((font, size, y, text))
    pages.append(page)

    objects = []  # object bodies, numbered from 1

    def add(body):
        objects.append(body)
        return len(objects)

    catalog = add(None)
    tree = add(None)
    regular = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    bold = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>")
    kids = []
    for lines in pages:
        stream = b"".join(b"BT /%s %d Tf %d %d Td (%s) Tj ET\n" % (font.encode(), size, _MARGIN, y, _pdf_text(text))
                          for font, size, y, text in lines if text)
        content = add(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(stream), stream))
        kids.append(add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %d %d] /Resources << /Font << /F1 %d 0 R /F2 %d 0 R >> >>"
                        b" /Contents %d 0 R >>" % (tree, _PAGE_W, _PAGE_H, regular, bold, content)))
    objects[catalog - 1] = b"<< /Type /Catalog /Pages %d 0 R >>" % tree
    objects[tree - 1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % k for k in kids), len(kids))
    info = add(b"<< /Title (%s) /Producer (zolk-dev) >>" % _pdf_text(title))

    out = io.BytesIO()
    out.write(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(out.tell())
        out.write(b"%d 0 obj\n%s\nendobj\n" % (number, body))
    xref = out.tell()
    out.write(b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1))
    for offset in offsets:
        out.write(b"%010d 00000 n \n" % offset)
    out.write(b"trailer\n<< /Size %d /Root %d 0 R /Info %d 0 R >>\nstartxref\n%d\n%%%%EOF\n"
              % (len(objects) + 1, catalog, info, xref))
    return out.getvalue()


# ---- Word ------------------------------------------------------------------------------------

_CONTENT_TYPES = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="xml" ContentType="application/xml"/>
<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>
</Types>"""
_RELS = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>
</Relationships>"""
_W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
_SIZE = {"h1": 36, "h2": 28}


def _paragraph(kind, text):
    props = "<w:b/><w:sz w:val=\"%d\"/>" % _SIZE[kind] if kind in _SIZE else ""
    if kind == "li":
        text = "\u2022 " + text
    run_props = "<w:rPr>%s</w:rPr>" % props if props else ""
    return "<w:p><w:r>%s<w:t xml:space=\"preserve\">%s</w:t></w:r></w:p>" % (run_props, escape(text))


def docx(markdown):
    """The report as the bytes of a Word document."""
    body = "".join(_paragraph(kind, text) for kind, text in blocks(markdown))
    document = ("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                "<w:document xmlns:w=\"%s\"><w:body>%s<w:sectPr/></w:body></w:document>" % (_W, body))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, text in (("[Content_Types].xml", _CONTENT_TYPES), ("_rels/.rels", _RELS), ("word/document.xml", document)):
            # A fixed time: the same report gives the same bytes.
            z.writestr(zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0)), text, zipfile.ZIP_DEFLATED)
    return out.getvalue()
