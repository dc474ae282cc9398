"""GET /health: the server is up."""
from zolkdev.core import Response


def register(app):
    app.route("GET", "/health", lambda req: Response.json({"status": "ok"}))
