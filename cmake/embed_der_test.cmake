# cmake -DPKI=<test PKI folder> -DOPENSSL=<openssl> -DWORK=<scratch folder> -P embed_der_test.cmake
# The trust anchor embedding: the same bytes from a PEM and a DER certificate, and a failure (so a
# failed build) for anything that is not exactly one certificate.
cmake_minimum_required(VERSION 3.25)
set(embed "${CMAKE_CURRENT_LIST_DIR}/embed_der.cmake")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(embed in out result)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DIN=${in} -DOUT=${out} -DNAMESPACE=x -DFUNCTION=f
                          -DOPENSSL=${OPENSSL} -P "${embed}"
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  set(${result} "${rc}" PARENT_SCOPE)
  set(${result}_err "${err}" PARENT_SCOPE)
endfunction()

embed("${PKI}/root.pem" "${WORK}/pem.cpp" pem)
embed("${PKI}/root.der" "${WORK}/der.cpp" der)
if(NOT pem EQUAL 0 OR NOT der EQUAL 0)
  message(FATAL_ERROR "a good anchor was refused: ${pem_err}${der_err}")
endif()
file(READ "${WORK}/pem.cpp" pem_text)
file(READ "${WORK}/der.cpp" der_text)
# Without the first line, which names the input.
string(FIND "${pem_text}" "\n" pem_newline)
string(SUBSTRING "${pem_text}" ${pem_newline} -1 pem_text)
string(FIND "${der_text}" "\n" der_newline)
string(SUBSTRING "${der_text}" ${der_newline} -1 der_text)
if(NOT pem_text STREQUAL der_text)
  message(FATAL_ERROR "the PEM and the DER form of one certificate embed different bytes")
endif()
if(NOT der_text MATCHES "0x30,0x82,")
  message(FATAL_ERROR "the embedded bytes are not a DER certificate")
endif()

# Not one certificate: each must fail.
file(READ "${PKI}/root.pem" root_pem)
file(READ "${PKI}/other.pem" other_pem)
file(WRITE "${WORK}/two.pem" "${root_pem}${other_pem}")
file(WRITE "${WORK}/text.txt" "<html>404</html>\n")
file(WRITE "${WORK}/empty.der" "")
file(READ "${PKI}/leaf.key" key_pem)
file(WRITE "${WORK}/key.pem" "${key_pem}")
file(WRITE "${WORK}/broken.pem" "-----BEGIN CERTIFICATE-----\nMIIBroken\n-----END CERTIFICATE-----\n")
file(COPY_FILE "${PKI}/root.der" "${WORK}/trailing.der")
file(APPEND "${WORK}/trailing.der" "x")
foreach(bad two.pem text.txt empty.der key.pem broken.pem trailing.der missing.der)
  embed("${WORK}/${bad}" "${WORK}/bad.cpp" result)
  if(result EQUAL 0 OR NOT result_err MATCHES "anchor refused: ")
    message(FATAL_ERROR "${bad} was embedded (or failed for another reason): ${result_err}")
  endif()
endforeach()
message(STATUS "embedding: PEM and DER agree; every input that is not one certificate refused")
