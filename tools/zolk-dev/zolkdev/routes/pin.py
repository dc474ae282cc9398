"""POST /api/v1/pin/verify {"pin": "1234"}: checks the PIN of the device's user. A right PIN
answers {"ok": true} and clears the device's count of wrong ones; a wrong one answers 403 with a
Dutch detail that says how many attempts are left; the fifth wrong PIN in a row revokes the
device and answers 401, as every request of that device does from then on.

POST /api/v1/pin {"pin": "1234"} sets the PIN of the device's user when there is none yet;
changing one takes {"pin", "huidige_pin"} with the right current PIN. It answers {"ok": true},
or 400 with a Dutch detail (a PIN that is not 4 to 6 digits, no or a wrong current PIN).
A PIN set or changed, and a device revoked for wrong PINs, are written to the audit log.
"""
from zolkdev import audit, devices, users
from zolkdev.core import BadRequest, Response

ATTEMPTS = 5


def _verify(req):
    device = devices.of_request(req)
    if device is None:
        return Response.json({"detail": "onbekend apparaat"}, 401)
    pin = req.json_object().get("pin")
    if not isinstance(pin, str) or not users.PIN.match(pin):
        raise BadRequest("Een pincode bestaat uit 4 tot 6 cijfers.")
    if device["pin_hash"] is None:
        return Response.json({"detail": "Je hebt nog geen pincode ingesteld."}, 409)
    if users.pin_matches(device["pin_hash"], pin):
        devices.right_pin(req.app, device["id"])
        return Response.json({"ok": True})
    left = devices.wrong_pin(req.app, device["id"], ATTEMPTS)
    if left == 0:
        with req.app.store.write() as db:
            audit.write(db, device["user_id"], "pin_lockout", device["id"], {"naam": device["device_name"]})
        return Response.json({"detail": "Te vaak een verkeerde pincode: dit apparaat is ontkoppeld."}, 401)
    return Response.json({"detail": "Onjuiste pincode. Nog %d %s voordat dit apparaat wordt ontkoppeld."
                          % (left, "poging" if left == 1 else "pogingen")}, 403)


def _set(req):
    device = devices.of_request(req)
    if device is None:
        return Response.json({"detail": "onbekend apparaat"}, 401)
    body = req.json_object("verwacht een object met pin")
    pin = body.get("pin")
    if not isinstance(pin, str) or not users.PIN.match(pin):
        raise BadRequest("Een pincode bestaat uit 4 tot 6 cijfers.")
    if device["pin_hash"] is not None:
        current = body.get("huidige_pin")
        if not isinstance(current, str) or not current:
            raise BadRequest("Vul je huidige pincode in.")
        if not users.pin_matches(device["pin_hash"], current):
            raise BadRequest("Je huidige pincode klopt niet.")
    with req.app.store.write() as db:
        db.execute("UPDATE users SET pin_hash = ? WHERE id = ?", (users.pin_hash(pin), device["user_id"]))
        audit.write(db, device["user_id"], "pin_changed" if device["pin_hash"] is not None else "pin_set", device["user_id"])
    return Response.json({"ok": True})


def register(app):
    app.route("POST", "/api/v1/pin/verify", _verify)
    app.route("POST", "/api/v1/pin", _set)
