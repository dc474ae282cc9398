"""The server's certificates, made once with the openssl command and kept in the state folder.

Besides its own authority and server certificate the server keeps two spares for tests: a
server certificate of another authority, and one of its own authority for another name.
"""
import hashlib
import os
import secrets
import subprocess

OPENSSL_CONFIG = """\
[req]
distinguished_name = dn
prompt = no
[dn]
CN = zolk-dev
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[leaf_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = IP:127.0.0.1,IP:127.0.0.2,DNS:localhost
[wrong_name_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:zolk.invalid
"""

# Which certificate the server presents, by name.
CHOICES = ("normal", "other-ca", "wrong-name")


def _openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _key(path):
    _openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path)


def _authority(state, name, common_name):
    key, cert = os.path.join(state, name + ".key"), os.path.join(state, name + "-cert.pem")
    if not os.path.exists(cert):
        _key(key)
        _openssl("req", "-x509", "-config", _config(state), "-extensions", "ca_ext", "-key", key,
                 "-subj", "/CN=" + common_name, "-days", "3650", "-out", cert)
    return key, cert


def _leaf(state, name, ca, key, extensions):
    cert = os.path.join(state, name + "-cert.pem")
    if not os.path.exists(cert):
        csr = os.path.join(state, name + ".csr")
        _openssl("req", "-new", "-config", _config(state), "-key", key, "-subj", "/CN=zolk-dev", "-out", csr)
        _openssl("x509", "-req", "-in", csr, "-CA", ca[1], "-CAkey", ca[0],
                 "-set_serial", "0x" + secrets.token_hex(16), "-days", "3650",
                 "-extfile", _config(state), "-extensions", extensions, "-out", cert)
        os.remove(csr)
    return cert


def _config(state):
    path = os.path.join(state, "openssl.cnf")
    if not os.path.exists(path):
        with open(path, "w") as f:
            f.write(OPENSSL_CONFIG)
    return path


def ensure(state):
    """Makes what is missing; answers {choice: (cert, key)} and the authority's PEM path."""
    os.makedirs(state, exist_ok=True)
    old_umask = os.umask(0o077)
    try:
        ca = _authority(state, "ca", "zolk-dev CA")
        other_ca = _authority(state, "other-ca", "zolk-dev andere CA")
        key = os.path.join(state, "server.key")
        if not os.path.exists(key):
            _key(key)
        chains = {
            "normal": (_leaf(state, "server", ca, key, "leaf_ext"), key),
            "other-ca": (_leaf(state, "other-server", other_ca, key, "leaf_ext"), key),
            "wrong-name": (_leaf(state, "wrong-name", ca, key, "wrong_name_ext"), key),
        }
    finally:
        os.umask(old_umask)
    return chains, ca[1]


def pem_body(pem):
    lines = (line.strip() for line in pem.splitlines())
    return "".join(line for line in lines if line and "-----" not in line)


def fingerprint(pem):
    return hashlib.sha256(pem_body(pem).encode()).hexdigest()


def check_number(pem):
    """The first 20 digits of the fingerprint as the server shows them: A1B2C-3D4E5-F6A7B-8C9D0."""
    digits = fingerprint(pem)[:20].upper()
    return "-".join(digits[i:i + 5] for i in range(0, 20, 5))
