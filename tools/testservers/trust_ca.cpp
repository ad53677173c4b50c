// Adds a test CA certificate (PEM or DER file) to the LocalMachine Root store of the Wine prefix
// it runs in, so the services' HTTPS clients accept the loopback stand-in servers. Test use only:
// the test scripts run it in a throwaway prefix.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<BYTE> ToDer(const std::string& file) {
  if (file.find("-----BEGIN") == std::string::npos) return {file.begin(), file.end()};
  DWORD size = 0;
  const DWORD length = static_cast<DWORD>(file.size());
  if (!CryptStringToBinaryA(file.data(), length, CRYPT_STRING_BASE64HEADER, nullptr, &size,
                            nullptr, nullptr)) {
    return {};
  }
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(file.data(), length, CRYPT_STRING_BASE64HEADER, der.data(), &size,
                            nullptr, nullptr)) {
    return {};
  }
  der.resize(size);
  return der;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: brivo_trust_ca CA-CERTIFICATE-FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<BYTE> der = ToDer(file);
  if (der.empty()) {
    std::fprintf(stderr, "brivo_trust_ca: no certificate in %ls\n", argv[1]);
    return 1;
  }
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                   CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (store == nullptr) {
    std::fprintf(stderr, "brivo_trust_ca: cannot open the Root store: %lu\n", GetLastError());
    return 1;
  }
  const BOOL added = CertAddEncodedCertificateToStore(
      store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  const DWORD error = GetLastError();
  CertCloseStore(store, 0);
  if (!added) {
    std::fprintf(stderr, "brivo_trust_ca: adding the certificate failed: %lu\n", error);
    return 1;
  }
  return 0;
}
