"""Waiting in a Python test for what another process does in its own time (a request that
reaches zolk-dev, a stream that ends). The same policy as the C++ and JS tests: poll with a short
pause, and give up after 60 s, the window kits' deadline, so that a loaded machine is never
mistaken for a fault. A wait that passes ends on its condition, never on the deadline.

    import eventually  # after putting tests/support on sys.path
    eventually.eventually(lambda: server.count() == 2, "the second request")
"""
import time

DEADLINE_S = 60
PAUSE_S = 0.05


def eventually(condition, what="the condition", seconds=DEADLINE_S):
    """Answers the first true value of condition(); fails the test after `seconds`."""
    end = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("%s did not hold within %d s" % (what, seconds))
        time.sleep(PAUSE_S)
