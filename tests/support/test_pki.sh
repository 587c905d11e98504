#!/bin/sh
# SPDX-License-Identifier: MIT
# Makes a throwaway certificate authority and two server certificates for
# the loopback HTTPS tests:
#   test_pki.sh OUTDIR
# OUTDIR/ca.pem                     the authority (give it as SSL_CERT_FILE)
# OUTDIR/server.pem, server.key     for localhost and 127.0.0.1
# OUTDIR/other.pem, other.key       for other-host.test only (wrong-host tests)
set -eu
out="$1"
mkdir -p "$out"
cd "$out"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout ca.key -out ca.pem -days 2 -subj "/CN=Orvane Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

issue() {
  name="$1"
  san="$2"
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$name.key" -out "$name.csr" -subj "/CN=$name" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' \
    "$san" > "$name.ext"
  openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial \
    -out "$name.pem" -days 2 -extfile "$name.ext" 2>/dev/null
  rm -f "$name.csr" "$name.ext"
}

issue server "DNS:localhost,IP:127.0.0.1"
issue other "DNS:other-host.test"
