"""A private test CA and a server certificate signed by it, made with openssl."""

import os
import subprocess


def make_certificates(folder, host):
    """Returns (ca.pem, server.pem, server.key) in folder; the certificate names host (an IP address)."""
    os.makedirs(folder, exist_ok=True)
    path = lambda name: os.path.join(folder, name)  # noqa: E731
    with open(path("server.ext"), "w") as f:
        f.write("subjectAltName=IP:%s\nbasicConstraints=CA:FALSE\n" % host)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    for command in (
            ["openssl", "req", "-x509"] + ec + ["-keyout", path("ca.key"), "-out", path("ca.pem"),
                                               "-days", "2", "-subj", "/CN=Fake Cloud Test CA"],
            ["openssl", "req"] + ec + ["-keyout", path("server.key"), "-out", path("server.csr"),
                                       "-subj", "/CN=%s" % host],
            ["openssl", "x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"),
             "-CAkey", path("ca.key"), "-CAcreateserial", "-out", path("server.pem"), "-days", "2",
             "-extfile", path("server.ext")]):
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return path("ca.pem"), path("server.pem"), path("server.key")
