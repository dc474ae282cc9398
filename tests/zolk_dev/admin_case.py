"""The base of the tests of zolk-dev's administration routes: the certificates made once per class,
then every test on a fresh copy of them with the demo set, and the demo administrator (Bea Bakker,
user 1) paired as `self.admin`."""
import os
import shutil
import tempfile
import unittest

from store_test import Server


class AdminCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.certificates = tempfile.mkdtemp(prefix="zolk-dev-test-")
        Server(cls.certificates, "--no-demo").stop()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.certificates, ignore_errors=True)

    def setUp(self):
        self.state = tempfile.mkdtemp(prefix="zolk-dev-test-")
        for name in os.listdir(self.certificates):
            if name.endswith((".pem", ".key", ".cnf")):
                shutil.copy2(os.path.join(self.certificates, name), self.state)
        self.server = Server(self.state)
        self.admin = self.pair(self.server.lines["koppelcode-beheerder"], "Laptop van Bea")

    def tearDown(self):
        self.server.stop()
        shutil.rmtree(self.state, ignore_errors=True)

    def pair(self, code, name="Laptop"):
        """Claims the code; answers the device token."""
        status, answer = self.server.json("POST", "/api/v1/pair/claim", {"code": code, "device_name": name})
        self.assertEqual(status, 200, answer)
        return answer["token"]

    def call(self, method, path, body=None, token=None):
        """A request with a device's token, the administrator's when none is given."""
        return self.server.json(method, path, body, headers={"Authorization": "Bearer " + (token or self.admin)})
