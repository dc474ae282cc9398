"""Every module in this folder is one area of the server's API: it has a function
register(app) that adds its routes (app.route, or admin.route for an administrator's) and its
start-up lines (app.announce)."""
import importlib
import pkgutil

from zolkdev import admin


def register_all(app):
    for info in sorted(pkgutil.iter_modules(__path__), key=lambda i: i.name):
        importlib.import_module(__name__ + "." + info.name).register(app)
    admin.check_routes(app)
