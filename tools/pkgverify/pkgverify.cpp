// pkgverify [--anchor DER] PACKAGE [OUT]
// Runs the update service's own package verification on a file: what a release engineer runs
// before publishing a package, and a support engineer on a package a machine refused. With OUT
// the verified content is written as the service writes the installer. Exit 0 verified,
// 1 refused (or OUT could not be written), 2 usage errors.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shared/win32/utf.h"
#include "update/core/event_codes.h"
#include "update/core/install_log.h"
#include "update/core/package_verify.h"
#include "update/win/signature_api_win.h"
#include "update/win/update_adapters_win.h"

namespace {

using brivo::win::Narrow;

int Usage() {
  std::fputs(
      "usage: pkgverify [--anchor DER] PACKAGE [OUT]\n"
      "  Verifies a signed update package exactly as the update service does and, with OUT,\n"
      "  writes its verified content there. --anchor: a DER certificate to use instead of the\n"
      "  build's trust anchor. Exit 0 verified, 1 refused, 2 usage errors.\n",
      stderr);
  return 2;
}

bool ReadAll(const std::wstring& path, std::string& out) {
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

void PrintEvent(std::int32_t code, std::uint32_t error) {
  const brivo::update::EventInfo* info = brivo::update::FindEvent(code);
  std::printf("event %s: %s\n", brivo::update::EventText(code, error).c_str(),
              info ? std::string(info->meaning).c_str() : "");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> args(argv + 1, argv + argc);
  std::wstring anchor_path;
  if (!args.empty() && args[0] == L"--anchor") {
    if (args.size() < 2) return Usage();
    anchor_path = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty() || args.size() > 2 || args[0].starts_with(L"-")) return Usage();

  std::string anchor_bytes;
  std::span<const unsigned char> anchor = brivo::update::win::TrustAnchor();
  if (!anchor_path.empty()) {
    if (!ReadAll(anchor_path, anchor_bytes) || anchor_bytes.empty()) {
      std::fprintf(stderr, "pkgverify: cannot read the anchor %s\n", Narrow(anchor_path).c_str());
      return 2;
    }
    anchor = std::span(reinterpret_cast<const unsigned char*>(anchor_bytes.data()),
                       anchor_bytes.size());
  }
  // Which anchor was used decides everything that follows: say it first.
  brivo::update::win::CertificateSummary summary;
  if (brivo::update::win::SummarizeCertificate(anchor, summary)) {
    std::printf("anchor: %s, sha256 %s\n", summary.subject.c_str(), summary.sha256.c_str());
  } else {
    std::printf("anchor: not a readable certificate (%zu bytes)\n", anchor.size());
  }
  std::string package;
  if (!ReadAll(args[0], package)) {
    std::fprintf(stderr, "pkgverify: cannot read %s\n", Narrow(args[0]).c_str());
    return 2;
  }

  std::string content;
  const brivo::update::VerifyOutcome outcome = brivo::update::win::VerifySignedPackage(
      std::span(reinterpret_cast<const unsigned char*>(package.data()), package.size()), content,
      anchor);
  if (!outcome.ok) {
    std::printf("refused: %s", brivo::update::DescribeVerifyStep(outcome.step));
    if (outcome.flags != 0) std::printf(" (flags 0x%lx)", static_cast<unsigned long>(outcome.flags));
    std::printf("\n");
    PrintEvent(1217, outcome.system_error);
    return 1;
  }
  std::printf("verified: %zu bytes of content\n", content.size());
  if (args.size() == 2) {
    brivo::update::win::GuidApi guids;
    brivo::update::win::WinDownloadSystem files(guids);
    const std::string out = Narrow(args[1]);
    auto file = files.CreateFile(out);
    if (!file) {
      PrintEvent(1215, files.LastError());
      return 1;
    }
    if (!file->Write(content.data(), content.size())) {
      PrintEvent(1216, files.LastError());
      return 1;
    }
    if (!file->Close()) PrintEvent(1417, files.LastError());
    std::printf("written: %s\n", out.c_str());
  }
  return 0;
}
