"""zolk-dev's setting and changing of a user's PIN (POST /api/v1/pin), against the real server."""
import unittest

from store_test import SharedServerTest


class PinTest(SharedServerTest):
    def post(self, token, path, body):
        return self.server.json("POST", path, body, headers={"Authorization": "Bearer " + token})

    def test_a_pin_is_set_once_and_changed_only_with_the_right_current_one(self):
        device = self.server.claim()
        token = device["token"]
        has_pin = lambda: self.server.json("GET", "/api/v1/me", headers={"Authorization": "Bearer " + token})[1]["heeft_pin"]
        self.assertFalse(has_pin())
        steps = [
            ("three digits", {"pin": "123"}, 400, "Een pincode bestaat uit 4 tot 6 cijfers."),
            ("a letter", {"pin": "12a4"}, 400, "Een pincode bestaat uit 4 tot 6 cijfers."),
            ("seven digits", {"pin": "1234567"}, 400, "Een pincode bestaat uit 4 tot 6 cijfers."),
            ("the first PIN", {"pin": "1357"}, 200, None),
            ("a change without the current one", {"pin": "2468"}, 400, "Vul je huidige pincode in."),
            ("a change with a wrong current one", {"pin": "2468", "huidige_pin": "1358"}, 400, "Je huidige pincode klopt niet."),
            ("a change with the right one", {"pin": "246802", "huidige_pin": "1357"}, 200, None),
        ]
        for name, body, status, detail in steps:
            with self.subTest(name):
                got_status, answer = self.post(token, "/api/v1/pin", body)
                self.assertEqual((got_status, answer.get("detail")), (status, detail))
                if status == 200:
                    self.assertEqual(answer, {"ok": True})
        self.assertTrue(has_pin())
        # The lock takes the new PIN and no longer the old one.
        self.assertEqual(self.post(token, "/api/v1/pin/verify", {"pin": "246802"}), (200, {"ok": True}))
        self.assertEqual(self.post(token, "/api/v1/pin/verify", {"pin": "1357"})[0], 403)
        self.assertEqual(self.post("onbekend", "/api/v1/pin", {"pin": "1357"})[0], 401)


if __name__ == "__main__":
    unittest.main(verbosity=2)
