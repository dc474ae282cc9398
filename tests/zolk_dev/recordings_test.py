"""zolk-dev's recording create request: an Idempotency-Key a device sent before answers the
conversation it made, against the real server process."""
import unittest

from store_test import SharedServerTest

START = {"ctype": "vrij", "title": "Gesprek", "goal": None, "participants": None, "consent": True}


class IdempotencyKeyTest(SharedServerTest):
    def create(self, device, key=None):
        headers = {"Authorization": "Bearer " + device["token"]}
        if key is not None:
            headers["Idempotency-Key"] = key
        return self.server.json("POST", "/api/v1/recordings", START, headers=headers)

    def recordings(self):
        return [r["id"] for r in self.server.json("GET", "/__zolk/recordings")[1]["recordings"]]

    def test_a_key_sent_again_answers_its_conversation_and_nothing_else_does(self):
        laptop, other = self.server.claim("Laptop"), self.server.claim("Ander apparaat")
        before = self.recordings()

        status, made = self.create(laptop, "20260301-090000-aaaa")
        self.assertEqual(status, 201)
        first = made["conversation_id"]
        self.assertEqual(self.create(laptop, "20260301-090000-aaaa"), (201, {"conversation_id": first}))

        # Another key, the same key from another device, no key and an empty one: each a new one.
        made_now = [self.create(laptop, "20260301-100000-bbbb"), self.create(other, "20260301-090000-aaaa"),
                    self.create(laptop), self.create(laptop), self.create(laptop, "")]
        self.assertTrue(all(status == 201 for status, _ in made_now), made_now)
        ids = [answer["conversation_id"] for _, answer in made_now]
        self.assertEqual(len(set(ids + [first])), 6, ids)
        self.assertEqual(self.recordings(), before + [first] + ids)

        # Once the server has lost the conversation, the key makes a new one, and keeps to it.
        self.assertEqual(self.server.json("DELETE", "/__zolk/recordings/%d" % first), (200, {"forgotten": True}))
        status, again = self.create(laptop, "20260301-090000-aaaa")
        self.assertEqual(status, 201)
        self.assertNotIn(again["conversation_id"], [first] + ids)
        self.assertEqual(self.create(laptop, "20260301-090000-aaaa")[1], again)

    def test_a_key_of_a_refused_request_makes_nothing(self):
        laptop = self.server.claim()
        before = self.recordings()
        headers = {"Authorization": "Bearer " + laptop["token"], "Idempotency-Key": "20260302-080000-cccc"}
        status, _ = self.server.json("POST", "/api/v1/recordings", {"ctype": "vrij"}, headers=headers)
        self.assertEqual(status, 400)
        self.assertEqual(self.recordings(), before)
        status, made = self.create(laptop, "20260302-080000-cccc")
        self.assertEqual(status, 201)
        self.assertEqual(self.recordings(), before + [made["conversation_id"]])


if __name__ == "__main__":
    unittest.main()
