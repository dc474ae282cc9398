"""Moments in fixture areas: an ISO 8601 text (or null), or in its place a moment relative to the
day the set is loaded, "dagen_terug": 1 with "tijd": "14:30" (local time of the server)."""
import re
from datetime import datetime, timedelta

from zolkdev.core import BadRequest

_TIME = re.compile(r"^([01][0-9]|2[0-3]):([0-5][0-9])$")


def now():
    return datetime.now().astimezone().isoformat(timespec="seconds")


def of_entry(entry, key, area):
    """The entry's moment under `key` as ISO text, or None."""
    if "dagen_terug" not in entry and "tijd" not in entry:
        value = entry.get(key)
        if value is not None:
            try:
                datetime.fromisoformat(value)
            except (TypeError, ValueError):
                raise BadRequest("%s: %s is een ISO 8601-tijdstip of null" % (area, key))
        return value
    days, time = entry.get("dagen_terug"), entry.get("tijd")
    hm = _TIME.match(time) if isinstance(time, str) else None
    if not isinstance(days, int) or isinstance(days, bool) or days < 0 or hm is None or key in entry:
        raise BadRequest("%s: dagen_terug is een getal vanaf 0 en tijd is UU:MM, zonder %s" % (area, key))
    day = datetime.now() - timedelta(days=days)
    moment = day.replace(hour=int(hm.group(1)), minute=int(hm.group(2)), second=0, microsecond=0)
    # The offset of that day and hour (summer or winter time), not of now.
    return moment.astimezone().isoformat(timespec="seconds")
