"""The server's state: one SQLite database, zolk.sqlite in the state folder.

Each route module keeps its own tables: it creates them in its register(app) with
app.store.create(...). Every change goes through `with app.store.write() as db:`, one transaction
under the one write lock (shared by all modules, and by other processes on the same folder
through SQLite's own lock); reads use app.store.read(), which sees the last committed state.

A module that can be filled with a data set registers a fixture area with
app.fixture_area(name, load): POST /__zolk/fixture hands load(db, data) the area's part of the
document inside one write transaction, and load replaces what the area held.
"""
import os
import sqlite3
import threading
from contextlib import contextmanager

FILE = "zolk.sqlite"


class Store:
    def __init__(self, state_dir):
        self.path = os.path.join(state_dir, FILE)
        self.created = not os.path.exists(self.path)
        self.lock = threading.Lock()
        self._local = threading.local()
        self._connection().execute("PRAGMA journal_mode=WAL")

    def _connection(self):
        db = getattr(self._local, "db", None)
        if db is None:
            db = sqlite3.connect(self.path, timeout=30, isolation_level=None)
            db.row_factory = sqlite3.Row
            db.execute("PRAGMA foreign_keys=ON")
            self._local.db = db
        return db

    @contextmanager
    def write(self):
        """One transaction under the write lock; rolled back when the block raises."""
        with self.lock:
            db = self._connection()
            db.execute("BEGIN IMMEDIATE")
            try:
                yield db
            except BaseException:
                db.execute("ROLLBACK")
                raise
            db.execute("COMMIT")

    def read(self):
        return self._connection()

    def create(self, *statements):
        """Creates a module's tables (statements with IF NOT EXISTS)."""
        with self.write() as db:
            for sql in statements:
                db.execute(sql)
