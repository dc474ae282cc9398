"""The clients' update manifest and the installers it offers.

  GET /api/v1/updates/{target}/latest.json  the release of the fixture area "updates" as the
        self-updater's manifest ({version, notes, pub_date, url, signature}, or the last two
        under "platforms" keyed "linux-x86_64"); 204 when no release is set; 404 for any target
        but "linux"
  GET /api/v1/updates/download/{name}  the release's installer (no credentials needed)

Fixture area "updates": null for no release, or
  {"version": "1.2.5", "notes": "..." (optional), "pub_date": "..." (optional),
   "installer": "/path/of/the/file", "signing_key": "/path/of/a/minisign.key",
   "legacy": false,       sign the file itself instead of its BLAKE2b digest
   "layout": "flat",      or "platforms"
   "tamper": false,       change the offered file after it was signed
   "oversize": false,     announce a length of 512 MiB + 1 and break off
   "comment": "...",      the trusted comment signed (default: the client's release comment,
                          "product:tolmare-client version:<version> platform:linux-x86_64")
   "forged_comment": "..."}  put this trusted comment in the signature after signing
When the area is loaded the installer is copied into the state folder and signed there by the
minisign command (an unencrypted secret key); the manifest names the copy.
"""
import os
import shutil
import socket
import subprocess
import tempfile

from zolkdev.core import BadRequest, Response

PLATFORM = "linux-x86_64"
OVERSIZE = 512 * 1024 * 1024 + 1
_OPTIONAL_TEXTS = ("notes", "pub_date")
_COMMENTS = ("comment", "forged_comment")


def _release(app):
    row = app.store.read().execute("SELECT * FROM update_release").fetchone()
    return dict(row) if row else None


def _latest(req):
    if req.params["target"] != "linux":
        return Response.json({"detail": "geen updates voor dit platform"}, 404)
    release = _release(req.app)
    if release is None:
        return Response(204)
    download = {"url": "%s/api/v1/updates/download/%s" % (req.app.address, release["name"]),
                "signature": release["signature"]}
    manifest = {"version": release["version"], "pub_date": release["pub_date"]}
    if release["notes"] is not None:
        manifest["notes"] = release["notes"]
    if release["layout"] == "platforms":
        manifest["platforms"] = {PLATFORM: download}
    else:
        manifest.update(download)
    return Response.json(manifest)


def _download(req):
    release = _release(req.app)
    if release is None or req.params["name"] != release["name"]:
        return Response.json({"detail": "onbekend installatieprogramma"}, 404)
    h = req.handler
    h.send_response(200)
    h.send_header("Content-Type", "application/octet-stream")
    size = OVERSIZE if release["oversize"] else os.path.getsize(release["path"])
    h.send_header("Content-Length", str(size))
    h.end_headers()
    if req.method == "HEAD":
        return None
    try:
        with open(release["path"], "rb") as f:
            shutil.copyfileobj(f, h.wfile, 1 << 20)
        h.wfile.flush()
        if release["oversize"]:
            h.close_connection = True
            h.connection.shutdown(socket.SHUT_RDWR)
    except OSError:
        h.close_connection = True
    return None


def _sign(path, key, legacy, comment):
    command = ["minisign", "-S", "-s", key, "-m", path, "-x", path + ".minisig", "-t", comment]
    if legacy:
        command.insert(2, "-l")
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if done.returncode != 0:
        raise BadRequest("updates: ondertekenen mislukt: %s" % (done.stderr or done.stdout).strip())
    with open(path + ".minisig") as f:
        return f.read()


def _forge_comment(signature, comment):
    lines = signature.split("\n")
    lines[2] = "trusted comment: " + comment
    return "\n".join(lines)


def _loader(app):
    folder = os.path.join(app.state_dir, "updates")

    def load(db, data):
        db.execute("DELETE FROM update_release")
        if data is None:
            return
        if not isinstance(data, dict) or not isinstance(data.get("version"), str):
            raise BadRequest("updates: null of een object met een 'version'")
        for key in ("installer", "signing_key"):
            if not isinstance(data.get(key), str) or not os.path.isfile(data[key]):
                raise BadRequest("updates: '%s' moet een bestaand bestand zijn" % key)
        if any(not isinstance(data.get(k), (str, type(None))) for k in _OPTIONAL_TEXTS + _COMMENTS):
            raise BadRequest("updates: notes, pub_date, comment en forged_comment zijn teksten")
        layout = data.get("layout", "flat")
        if layout not in ("flat", "platforms"):
            raise BadRequest("updates: layout is 'flat' of 'platforms'")
        os.makedirs(folder, exist_ok=True)
        copy_dir = tempfile.mkdtemp(dir=folder)
        name = "tolmare-%s-%s" % (data["version"], PLATFORM)
        path = os.path.join(copy_dir, name)
        shutil.copyfile(data["installer"], path)
        comment = data.get("comment") or "product:tolmare-client version:%s platform:%s" % (data["version"], PLATFORM)
        signature = _sign(path, data["signing_key"], bool(data.get("legacy")), comment)
        if data.get("forged_comment") is not None:
            signature = _forge_comment(signature, data["forged_comment"])
        if data.get("tamper"):
            with open(path, "r+b") as f:
                f.seek(0, os.SEEK_END)
                f.write(b"\n# veranderd na het ondertekenen\n")
        db.execute("INSERT INTO update_release (id, version, notes, pub_date, layout, name, path, signature, oversize)"
                   " VALUES (1, ?, ?, ?, ?, ?, ?, ?, ?)",
                   (data["version"], data.get("notes"), data.get("pub_date", "2025-06-02T09:00:00Z"), layout, name,
                    path, signature, bool(data.get("oversize"))))
    return load


def register(app):
    app.store.create(
        "CREATE TABLE IF NOT EXISTS update_release (id INTEGER PRIMARY KEY CHECK (id = 1), version TEXT NOT NULL,"
        " notes TEXT, pub_date TEXT, layout TEXT NOT NULL, name TEXT NOT NULL, path TEXT NOT NULL,"
        " signature TEXT NOT NULL, oversize INTEGER NOT NULL)")
    app.fixture_area("updates", _loader(app))
    app.route("GET", "/api/v1/updates/{target}/latest.json", _latest)
    app.route("GET", "/api/v1/updates/download/{name}", _download)
