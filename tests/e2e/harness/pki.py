"""A throwaway certificate authority and server certificates, made with the
openssl command line so the tests need no Python packages beyond the
standard library."""

import pathlib
import subprocess


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class Pki:
    """Files of a test CA and one certificate per host name, all signed by it."""

    def __init__(self, directory: pathlib.Path):
        self.dir = directory
        self.dir.mkdir(parents=True, exist_ok=True)
        self.ca_cert = self.dir / "ca.crt"
        self.ca_key = self.dir / "ca.key"
        _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-keyout", self.ca_key.name, "-out", self.ca_cert.name,
                 "-days", "2", "-subj", "/CN=Lumvane end-to-end test CA",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                 cwd=self.dir)

    def server_cert(self, host: str):
        """Returns (certificate, key) paths for `host`, valid for TLS servers."""
        cert, key, csr = (self.dir / f"{host}.{ext}" for ext in ("crt", "key", "csr"))
        ext = self.dir / f"{host}.ext"
        ext.write_text(
            f"subjectAltName=DNS:{host}\n"
            "basicConstraints=critical,CA:FALSE\n"
            "keyUsage=critical,digitalSignature\n"
            "extendedKeyUsage=serverAuth\n")
        _openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", key.name, "-out", csr.name, "-subj", f"/CN={host}", cwd=self.dir)
        _openssl("x509", "-req", "-in", csr.name, "-CA", self.ca_cert.name,
                 "-CAkey", self.ca_key.name, "-CAcreateserial", "-days", "2",
                 "-extfile", ext.name, "-out", cert.name, cwd=self.dir)
        return cert, key

    def bundle_with_system(self, system_bundle: pathlib.Path) -> pathlib.Path:
        """The system's trusted roots plus the test CA, in one PEM file."""
        bundle = self.dir / "ca-certificates.crt"
        text = system_bundle.read_text() if system_bundle.exists() else ""
        if text and not text.endswith("\n"):
            text += "\n"
        bundle.write_text(text + self.ca_cert.read_text())
        return bundle
