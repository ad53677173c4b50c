# cmake -DIN=<certificate, DER or PEM> -DOUT=<file.cpp> -DNAMESPACE=<ns> -DFUNCTION=<name>
#       -DOPENSSL=<openssl> -P embed_der.cmake
# Writes a source file that holds the certificate's DER bytes and a function returning them.
# Whatever is given goes through `openssl x509`, so what is embedded is always exactly one
# certificate that parses; anything else (a key, two certificates, trailing bytes, an error page)
# fails the build instead of giving a program that refuses every package.
cmake_minimum_required(VERSION 3.25)

function(fail why)
  message(FATAL_ERROR "anchor refused: the trust anchor must be one certificate, DER or PEM; "
                      "${IN}: ${why}")
endfunction()

if(NOT EXISTS "${IN}")
  fail("no such file")
endif()
file(READ "${IN}" hex HEX)
if(hex STREQUAL "")
  fail("empty")
endif()
# PEM is text with one "-----BEGIN CERTIFICATE-----" block (anywhere, after comments or a BOM);
# DER starts with a SEQUENCE tag.
string(HEX "-----BEGIN " begin_hex)
string(HEX "-----BEGIN CERTIFICATE-----" cert_begin_hex)
string(REGEX MATCHALL "${begin_hex}" begins "${hex}")
string(REGEX MATCHALL "${cert_begin_hex}" cert_begins "${hex}")
list(LENGTH begins begin_count)
list(LENGTH cert_begins cert_count)
if(begin_count GREATER 0)
  if(NOT begin_count EQUAL 1 OR NOT cert_count EQUAL 1)
    fail("a PEM file with ${cert_count} certificate(s) among ${begin_count} block(s)")
  endif()
  set(inform PEM)
elseif(hex MATCHES "^30")
  set(inform DER)
else()
  fail("neither PEM nor DER")
endif()

set(der "${OUT}.der")
file(REMOVE "${der}")
execute_process(COMMAND "${OPENSSL}" x509 -inform ${inform} -in "${IN}" -outform DER -out "${der}"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS "${der}")
  fail("openssl cannot read it as a ${inform} certificate: ${err}")
endif()
file(READ "${der}" der_hex HEX)
# A DER input must be exactly the certificate openssl read: nothing before or after it.
if(inform STREQUAL "DER" AND NOT der_hex STREQUAL hex)
  fail("bytes beyond the one DER certificate")
endif()
if(der_hex STREQUAL "")
  fail("openssl gave no certificate")
endif()

string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${der_hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUT}.tmp" "// Generated from ${IN}; do not edit.
#include <span>

namespace ${NAMESPACE} {

namespace {
const unsigned char kCertificate[] = {
    ${bytes}
};
}  // namespace

std::span<const unsigned char> ${FUNCTION}() { return kCertificate; }

}  // namespace ${NAMESPACE}
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
