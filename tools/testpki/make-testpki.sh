#!/bin/sh
# Makes the test PKI with openssl:
#   make-testpki.sh OUTDIR
# root -> intermediate -> leaf (code signing); an expired leaf under the same intermediate;
# a leaf signed by the root itself; a second root with its own intermediate and leaf; an
# intermediate under the root that is not a CA (CA:FALSE) with a leaf of its own. Each as
# NAME.key and NAME.pem; the two roots also as root.der and other.der.
# Packages signed with these are the tests' own fixtures (update/win/testing/make-test-packages.sh).
# Keys and certificates live only in OUTDIR (a build folder); nothing here is ever committed.
set -eu
out=$1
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
