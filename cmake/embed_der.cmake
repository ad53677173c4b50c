# cmake -DIN=<certificate, DER or PEM> -DOUT=<file.cpp> -DNAMESPACE=<ns> -DFUNCTION=<name>
#       [-DOPENSSL=<openssl>] -P embed_der.cmake
# Writes a source file that holds the certificate's DER bytes and a function returning them.
file(READ "${IN}" head LIMIT 11)
set(der "${IN}")
if(head STREQUAL "-----BEGIN ")
  set(der "${OUT}.der")
  execute_process(COMMAND "${OPENSSL}" x509 -in "${IN}" -outform DER -out "${der}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${IN} is not a readable certificate")
  endif()
endif()
file(READ "${der}" hex HEX)
string(LENGTH "${hex}" hex_len)
if(hex_len EQUAL 0)
  message(FATAL_ERROR "${IN} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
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
