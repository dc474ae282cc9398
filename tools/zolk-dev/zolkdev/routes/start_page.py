"""GET / : the small page behind the address that the pairing message tells a person to open in a
browser ("ga naar https://… in je browser"). This server has no web app; the page says where
pairing happens instead."""
from zolkdev.core import Response

_PAGE = """<!DOCTYPE html>
<html lang="nl">
<head><meta charset="utf-8"><title>Zolk (ontwikkelserver)</title></head>
<body>
<h1>Zolk (ontwikkelserver)</h1>
<p>Dit is de ontwikkelserver van de Zolk. Hij heeft geen webapp: koppelen gaat in de Tolmare-app.</p>
<p>Plak daar het hele koppelbericht in het venster van de koppelwizard, kies &ldquo;Bericht controleren&rdquo; en
daarna &ldquo;Verbinden&rdquo;.</p>
</body>
</html>
"""


def _page(req):
    return Response(200, _PAGE.encode(), [("Content-Type", "text/html; charset=utf-8")])


def register(app):
    app.route("GET", "/", _page)
