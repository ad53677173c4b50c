// pkgverify [--anchor DER] PACKAGE [OUT]
// Runs the update service's own package verification on a file: what a release engineer runs
// before publishing a package, and a support engineer on a package a machine refused. With OUT
// the verified content is written as the service writes the installer. Exit 0 verified,
// 1 refused (or OUT could not be written), 2 usage errors.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "shared/cli/tool_conventions.h"
#include "shared/win32/utf.h"
#include "update/core/event_codes.h"
#include "update/core/install_log.h"
#include "update/core/package_verify.h"
#include "update/win/signature_api_win.h"
#include "update/win/update_adapters_win.h"

namespace {

using brivo::win::Narrow;

// Size caps passed to CheckInputFile: 64 KiB for a certificate and 1 GiB for a package, each of
// which is then read whole into memory.
constexpr std::uint64_t kMaxAnchorBytes = 64 * 1024;
constexpr std::uint64_t kMaxPackageBytes = 1024ull * 1024 * 1024;

constexpr char kTool[] = "pkgverify";
constexpr char kUsageLine[] = "usage: pkgverify [--anchor DER] PACKAGE [OUT]\n";
constexpr char kHelp[] =
    "usage: pkgverify [--anchor DER] PACKAGE [OUT]\n"
    "  Verifies a signed update package exactly as the update service does and, with OUT,\n"
    "  writes its verified content there.\n"
    "  --anchor DER  a DER certificate to use instead of the build's trust anchor\n"
    "  --version     print the version and exit\n"
    "  -h, --help    this text\n"
    "Exit status: 0 verified; 1 refused, or OUT could not be written (the event and the\n"
    "Windows error with its text are printed); 2 usage error or a file that cannot be read.\n";

int Usage(const std::string& problem) {
  return brivo::cli::UsageError(std::cerr, kTool, problem, kUsageLine);
}

// Reads the whole file. It returns false only when the file cannot be opened or a read sets
// badbit, since reaching end of file is the normal stop.
bool ReadAll(const std::wstring& path, std::string& out) {
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Prints the event's text from EventText and its meaning from FindEvent, with an empty meaning for
// an unknown code. The system error and its description are added only when the error is nonzero.
void PrintEvent(std::int32_t code, std::uint32_t error) {
  const brivo::update::EventInfo* info = brivo::update::FindEvent(code);
  std::printf("event %s: %s", brivo::update::EventText(code, error).str().c_str(),
              info ? std::string(info->meaning).c_str() : "");
  if (error != 0) std::printf("; system error %s", brivo::cli::DescribeWindowsError(error).c_str());
  std::printf("\n");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> args(argv + 1, argv + argc);
  // Help and version are looked for in every argument before any other check, so "pkgverify
  // --bogus --help" still prints help and exits 0.
  for (const std::wstring& a : args) {
    if (brivo::cli::IsHelpOption(Narrow(a))) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (brivo::cli::IsVersionOption(Narrow(a))) return brivo::cli::PrintVersion(std::cout, kTool);
  }
  std::wstring anchor_path;
  // --anchor is recognised only as the first argument; anywhere else it falls to the
  // unknown-option check below.
  if (!args.empty() && args[0] == L"--anchor") {
    if (args.size() < 2) return Usage("--anchor needs a DER certificate file");
    anchor_path = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  for (const std::wstring& a : args) {
    // A lone "-" is not treated as an option and is taken as a file name.
    if (a.size() > 1 && a.starts_with(L"-")) return Usage(brivo::cli::UnknownOption(Narrow(a)));
  }
  if (args.empty()) return Usage("no package given");
  if (args.size() > 2) return Usage("unexpected argument '" + Narrow(args[2]) + "'");

  std::string anchor_bytes;
  // The span points at the build's anchor until a file is given. It then points into anchor_bytes,
  // which lives until wmain returns, so the span stays valid through verification.
  std::span<const unsigned char> anchor = brivo::update::win::TrustAnchor();
  if (!anchor_path.empty()) {
    const brivo::cli::InputFileCheck check =
        brivo::cli::CheckInputFile(Narrow(anchor_path), kMaxAnchorBytes);
    if (check.state != brivo::cli::InputFileState::kUsable) {
      brivo::cli::FileError(std::cerr, kTool, Narrow(anchor_path), "anchor " + check.reason);
      return 2;
    }
    if (!ReadAll(anchor_path, anchor_bytes)) {
      brivo::cli::FileError(std::cerr, kTool, Narrow(anchor_path), "anchor cannot be read");
      return 2;
    }
    anchor = std::span(reinterpret_cast<const unsigned char*>(anchor_bytes.data()),
                       anchor_bytes.size());
  }
  // Which anchor was used decides everything that follows: say it first.
  brivo::update::win::CertificateSummary summary;
  // A file that does not parse as a certificate is still passed on as the anchor; only this
  // summary line differs.
  if (brivo::update::win::SummarizeCertificate(anchor, summary)) {
    std::printf("anchor: %s, sha256 %s\n", summary.subject.c_str(), summary.sha256.c_str());
  } else {
    std::printf("anchor: not a readable certificate (%zu bytes)\n", anchor.size());
  }
  std::string package;
  const brivo::cli::InputFileCheck check = brivo::cli::CheckInputFile(Narrow(args[0]), kMaxPackageBytes);
  if (check.state != brivo::cli::InputFileState::kUsable) {
    brivo::cli::FileError(std::cerr, kTool, Narrow(args[0]), check.reason);
    return 2;
  }
  if (!ReadAll(args[0], package)) {
    brivo::cli::FileError(std::cerr, kTool, Narrow(args[0]), "cannot be read");
    return 2;
  }

  std::string content;
  // On failure, outcome carries the failing step, its flags and the system error that the refusal
  // lines below print.
  const brivo::update::VerifyOutcome outcome = brivo::update::win::VerifySignedPackage(
      std::span(reinterpret_cast<const unsigned char*>(package.data()), package.size()), content,
      anchor);
  if (!outcome.ok) {
    std::printf("refused: %s", brivo::update::DescribeVerifyStep(outcome.step));
    // Flags are printed in hexadecimal, and only when some are set.
    if (outcome.flags != 0) std::printf(" (flags 0x%lx)", static_cast<unsigned long>(outcome.flags));
    std::printf("\n");
    PrintEvent(brivo::update::kPackageVerifyFailed, outcome.system_error);
    return 1;
  }
  std::printf("verified: %zu bytes of content\n", content.size());
  // OUT is written through the service's own download file system, so a failed create or write is
  // reported with the service's event code and the error that object recorded.
  if (args.size() == 2) {
    brivo::update::win::GuidApi guids;
    brivo::update::win::WinDownloadSystem files(guids);
    const std::string out = Narrow(args[1]);
    auto file = files.CreateFile(out);
    if (!file) {
      PrintEvent(brivo::update::kInstallerFileCreateFailed, files.LastError());
      return 1;
    }
    if (!file->Write(content.data(), content.size())) {
      PrintEvent(brivo::update::kInstallerFileWriteFailed, files.LastError());
      return 1;
    }
    if (!file->Close()) PrintEvent(brivo::update::kInstallerFileCloseFailed, files.LastError());
    std::printf("written: %s\n", out.c_str());
  }
  return 0;
}
