#!/usr/bin/env bash
# Makes the test https server's certificates (testsupport/gui/certs): a test CA, a server certificate for
# 127.0.0.1 signed by it, one for another host name signed by it, and a self-signed one for 127.0.0.1 that no
# test trusts. Valid for 10,000 days; only the GUI tests trust the CA, and only inside their own process.
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/testsupport/gui/certs"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
days=10000
key() { openssl genrsa -out "$1" 2048 2>/dev/null; }

key "$tmp/ca.key"  # not kept: the certificates are made again together
openssl req -x509 -new -key "$tmp/ca.key" -sha256 -days $days -subj "/CN=Quorvel Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" -out "$out/ca.pem"

# issue NAME SUBJECT-ALT-NAME COMMON-NAME
issue() {
  key "$out/$1.key"
  openssl req -new -key "$out/$1.key" -subj "/CN=$3" -out "$tmp/$1.csr"
  printf 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' \
    "$2" > "$tmp/$1.ext"
  openssl x509 -req -in "$tmp/$1.csr" -CA "$out/ca.pem" -CAkey "$tmp/ca.key" -CAserial "$tmp/ca.srl" -CAcreateserial -days $days \
    -sha256 -extfile "$tmp/$1.ext" -out "$out/$1.pem" 2>/dev/null
}
issue localhost "IP:127.0.0.1" 127.0.0.1
issue other_host "DNS:files.example.org" files.example.org

key "$out/untrusted.key"
openssl req -x509 -new -key "$out/untrusted.key" -sha256 -days $days -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1" -out "$out/untrusted.pem"
