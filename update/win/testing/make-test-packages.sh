#!/bin/sh
# The package verification tests' fixtures: attached PKCS #7 signatures (DER) over CONTENT,
# signed with the test PKI (tools/testpki/make-testpki.sh) in the ways the tests need:
#   make-test-packages.sh PKI OUTDIR CONTENT
#   good.p7         leaf, intermediate included
#   nointer.p7      leaf, intermediate left out
#   direct.p7       a leaf signed by the root itself, nothing else included
#   otherroot.p7    the second root's leaf and intermediate
#   expired.p7      the expired leaf, intermediate included
#   noattr.p7       like good.p7, signed without signed attributes
#   tampered.p7     noattr.p7 with one content byte changed
#   tamperedattr.p7 good.p7 (signed attributes) with one content byte changed
#   notca.p7        the not-a-CA intermediate's leaf, that intermediate included
#   errorpage.p7    an HTML error page instead of a package
#   empty.p7        nothing at all
#   detached.p7     like good.p7, but a detached signature: the message carries no content
#   detachednoattr.p7  like noattr.p7, detached
#   content.bin     a copy of CONTENT, what a verified package yields
# OUTDIR may be PKI itself. Everything is made in a build folder; nothing here is committed.
set -eu
pki=$(cd "$1" && pwd)
out=$2
content=$3
mkdir -p "$out"
content=$(cd "$(dirname "$content")" && pwd)/$(basename "$content")
cd "$out"

sign() {  # out signer extra-certs [flags...]
  o=$1; s=$2; c=$3; shift 3
  if [ -n "$c" ]; then set -- -certfile "$pki/$c" "$@"; fi
  openssl cms -sign -binary -nodetach -outform DER -in "$content" -signer "$pki/$s.pem" \
    -inkey "$pki/$s.key" -out "$o" "$@"
}
sign good.p7 leaf inter.pem
sign nointer.p7 leaf ""
sign direct.p7 direct ""
sign otherroot.p7 otherleaf otherinter.pem
sign expired.p7 expired inter.pem
sign noattr.p7 leaf inter.pem -noattr
sign notca.p7 notcaleaf notcainter.pem
# Detached: the same signatures without the content inside the message.
openssl cms -sign -binary -outform DER -in "$content" -signer "$pki/leaf.pem" \
  -inkey "$pki/leaf.key" -certfile "$pki/inter.pem" -out detached.p7
openssl cms -sign -binary -outform DER -in "$content" -signer "$pki/leaf.pem" \
  -inkey "$pki/leaf.key" -certfile "$pki/inter.pem" -noattr -out detachednoattr.p7
# One byte of the content changed inside the signed message.
python3 - "$content" <<'PY'
import sys
content = open(sys.argv[1], 'rb').read()
for source, out in (('noattr.p7', 'tampered.p7'), ('good.p7', 'tamperedattr.p7')):
    data = bytearray(open(source, 'rb').read())
    at = data.find(content[:64])
    assert at >= 0, 'content not found in the message'
    data[at + len(content) // 2] ^= 0x01
    open(out, 'wb').write(bytes(data))
PY
printf '<html><head><title>404 Not Found</title></head><body>Not Found</body></html>\n' > errorpage.p7
: > empty.p7
cp "$content" content.bin
