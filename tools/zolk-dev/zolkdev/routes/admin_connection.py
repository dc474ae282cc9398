"""How this server is reached, for the administrators' screens (an administrator's device only,
see admin.py):
  GET /api/v1/admin/verbinding  {"certificaat": {"verloopt_bijna", "dagen_resterend", "geldig_tot",
                                "sans"} (the certificate the server presents now), "lan": {"host",
                                "poort", "ip", "tls"} (its own listening address), "tunnel":
                                {"ingesteld", "actief"} and "relay_url" (the organisation's relay
                                address; a stand-in tunnel counts as set up and active whenever an
                                address is set), "clients": [{"naam", "gebruiker", "laatst_gezien"}]
                                (the devices that can still reach the server)}
"""
import ipaddress
import subprocess
from datetime import datetime, timezone
from urllib.parse import urlsplit

from zolkdev import admin
from zolkdev.core import Response

# Days before the end of its validity from which the certificate counts as expiring soon.
SOON_DAYS = 30

_certificates = {}


def _certificate(path):
    """(end of validity, names) of the certificate file; read once per file."""
    if path not in _certificates:
        out = subprocess.run(["openssl", "x509", "-in", path, "-noout", "-enddate", "-ext", "subjectAltName"],
                             check=True, capture_output=True, text=True).stdout
        end, names = None, []
        for line in out.splitlines():
            line = line.strip()
            if line.startswith("notAfter="):
                end = datetime.strptime(line[len("notAfter="):], "%b %d %H:%M:%S %Y %Z").replace(tzinfo=timezone.utc)
            elif line.startswith(("DNS:", "IP Address:")):
                names += [n.split(":", 1)[1].strip() for n in line.split(",")]
        _certificates[path] = (end, names)
    return _certificates[path]


def _ip(host):
    try:
        ipaddress.ip_address(host)
        return host
    except ValueError:
        return None


def _connection(req, device):
    app = req.app
    end, names = _certificate(app.certificate_file())
    days = (end - datetime.now(timezone.utc)).days
    address = urlsplit(app.address)
    db = app.store.read()
    org = db.execute("SELECT relay_url FROM organisatie").fetchone()
    relay = org["relay_url"] if org else None
    clients = [{"naam": r["device_name"], "gebruiker": r["name"], "laatst_gezien": r["last_seen"]} for r in db.execute(
        "SELECT d.device_name, u.name, d.last_seen FROM devices d JOIN users u ON u.id = d.user_id"
        " WHERE d.revoked = 0 AND u.active = 1 ORDER BY d.id")]
    return Response.json({
        "certificaat": {"verloopt_bijna": days < SOON_DAYS, "dagen_resterend": days,
                        "geldig_tot": end.date().isoformat(), "sans": names},
        "lan": {"host": address.hostname, "poort": address.port, "ip": _ip(address.hostname), "tls": True},
        "tunnel": {"ingesteld": bool(relay), "actief": bool(relay)},
        "relay_url": relay,
        "clients": clients,
    })


def register(app):
    admin.route(app, "GET", "/api/v1/admin/verbinding", _connection)
