"""What the script tests share: a stand-in checkout in a temporary folder, where the script under
test is the real one (a symbolic link, so it finds the stand-in tree as its own) and what it
calls can be a stand-in, and a folder of stand-in programs put first on PATH."""
import os
import shutil
import socket
import stat
import tempfile

REPO = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../.."))


class Tree:
    """A temporary checkout at .root, removed by remove(); .bin holds stand-in programs."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tolmare-scripts-")
        self.bin = self.path("fake-bin")
        os.makedirs(self.bin)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def link(self, name, target=None):
        """name in the tree points at `target` (default: the same name in the real checkout)."""
        where = self.path(name)
        os.makedirs(os.path.dirname(where), exist_ok=True)
        os.symlink(target or os.path.join(REPO, name), where)
        return where

    def write(self, name, text, executable=False):
        where = self.path(name)
        os.makedirs(os.path.dirname(where), exist_ok=True)
        with open(where, "w") as f:
            f.write(text)
        if executable:
            os.chmod(where, os.stat(where).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
        return where

    def program(self, name, script):
        """A stand-in program `name` on the tree's PATH; `script` is its bash body."""
        return self.write(os.path.join("fake-bin", name), "#!/bin/bash\n" + script, executable=True)

    def env(self, **extra):
        env = dict(os.environ)
        env["PATH"] = self.bin + os.pathsep + env.get("PATH", "")
        env.update(extra)
        return env

    def read(self, name, default=""):
        try:
            with open(self.path(name)) as f:
                return f.read()
        except FileNotFoundError:
            return default

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
