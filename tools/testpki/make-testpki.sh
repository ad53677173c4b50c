#!/bin/sh
# Makes the test PKI and the signed test packages with openssl:
#   make-testpki.sh OUTDIR CONTENT
# root -> intermediate -> leaf (code signing); an expired leaf under the same intermediate;
# a second root with its own intermediate and leaf; an intermediate under the root that is not a
# CA (CA:FALSE) with a leaf of its own. Packages are attached PKCS #7 signatures
# (DER) over CONTENT:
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
# Keys and certificates live only in OUTDIR (a build folder); nothing here is ever committed.
set -eu
out=$1
content=$2
mkdir -p "$out"
cd "$out"
rm -rf ca && mkdir -p ca/newcerts && : > ca/index.txt && echo 1000 > ca/serial

ext=exts.cnf
cat > $ext <<'CNF'
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[notca_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, keyCertSign, digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[leaf_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ca]
default_ca = test_ca
[test_ca]
dir = ./ca
database = $dir/index.txt
new_certs_dir = $dir/newcerts
serial = $dir/serial
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = none
[anything]
commonName = supplied
CNF

key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1" 2>/dev/null; }
root() {  # name cn
  key "$1.key"
  openssl req -x509 -new -key "$1.key" -subj "/CN=$2" -days 3650 -sha256 \
    -config $ext -extensions ca_ext -out "$1.pem" 2>/dev/null
}
issue() {  # name cn issuer extension [startdate enddate]
  key "$1.key"
  openssl req -new -key "$1.key" -subj "/CN=$2" -out "$1.csr" 2>/dev/null
  if [ $# -ge 6 ]; then dates="-startdate $5 -enddate $6"; else dates="-days 3650"; fi
  # shellcheck disable=SC2086
  openssl ca -batch -config $ext -name test_ca -cert "$3.pem" -keyfile "$3.key" \
    -extensions "$4" $dates -notext -in "$1.csr" -out "$1.pem" 2>/dev/null
}

root root "Brivo Test Root"
issue inter "Brivo Test Intermediate" root ca_ext
issue leaf "Brivo Test Code Signing" inter leaf_ext
issue expired "Brivo Test Expired Signer" inter leaf_ext 20200101000000Z 20210101000000Z
issue direct "Brivo Test Direct Signer" root leaf_ext
issue notcainter "Brivo Test Not A CA" root notca_ext
issue notcaleaf "Brivo Test Under Not A CA" notcainter leaf_ext
root other "Other Test Root"
issue otherinter "Other Test Intermediate" other ca_ext
issue otherleaf "Other Test Code Signing" otherinter leaf_ext

openssl x509 -in root.pem -outform DER -out root.der
openssl x509 -in other.pem -outform DER -out other.der

sign() {  # out signer extra-certs [flags...]
  o=$1; s=$2; c=$3; shift 3
  if [ -n "$c" ]; then set -- -certfile "$c" "$@"; fi
  openssl cms -sign -binary -nodetach -outform DER -in "$content" -signer "$s.pem" \
    -inkey "$s.key" -out "$o" "$@"
}
sign good.p7 leaf inter.pem
sign nointer.p7 leaf ""
sign direct.p7 direct ""
sign otherroot.p7 otherleaf otherinter.pem
sign expired.p7 expired inter.pem
sign noattr.p7 leaf inter.pem -noattr
sign notca.p7 notcaleaf notcainter.pem
# Detached: the same signatures without the content inside the message.
openssl cms -sign -binary -outform DER -in "$content" -signer leaf.pem -inkey leaf.key \
  -certfile inter.pem -out detached.p7
openssl cms -sign -binary -outform DER -in "$content" -signer leaf.pem -inkey leaf.key \
  -certfile inter.pem -noattr -out detachednoattr.p7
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
