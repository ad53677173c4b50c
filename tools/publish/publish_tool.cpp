/*
 * Runs the publish command line, which has three commands: build, verify and simulate.
 * RunPublishTool first scans every argument for help or version, then sorts the rest into Options,
 * a command word and operands, and hands them to Build, Verify or Simulate. Build reads and parses
 * the release description and lays command-line signing files over its "signing" member. It then
 * loads the anchor, and the signer when one is needed, builds the whole tree in memory, and writes
 * OUT only when no check failed. Verify and Simulate work on a folder already on disk against the
 * same anchor. Each returns the exit status: 0 done, 1 a failed check, and the usage status for
 * bad arguments or unreadable files.
 */
#include "tools/publish/publish_tool.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "shared/cli/tool_conventions.h"
#include "tools/publish/fleet_simulation.h"
#include "tools/publish/openssl_signature.h"
#include "tools/publish/release_description.h"
#include "tools/publish/release_tree.h"
#include "tools/publish/server_tree.h"

namespace brivo::publish {

namespace {

// Prefix of every message this file writes, as "publish: file: reason".
constexpr char kTool[] = "publish";
// Printed under every usage error; kHelp repeats these lines before its longer text.
constexpr char kUsageLine[] =
    "usage: publish build [--key PEM --certificate PEM [--chain PEM]...] [--anchor CERT] "
    "RELEASE OUT\n"
    "       publish verify [--anchor CERT] TREE\n"
    "       publish simulate [--anchor CERT] TREE FLEET\n";
constexpr char kHelp[] =
    "usage: publish build [--key PEM --certificate PEM [--chain PEM]...] [--anchor CERT] "
    "RELEASE OUT\n"
    "       publish verify [--anchor CERT] TREE\n"
    "       publish simulate [--anchor CERT] TREE FLEET\n"
    "  build     makes the update server's tree from the release description RELEASE (JSON) in\n"
    "            the new folder OUT: currentmajor.xml, and version.xml, patch.xml and the signed\n"
    "            packages in every directory an installation looks in. Installers are signed\n"
    "            (PKCS #7, content attached, DER, with the signer's chain); signed packages are\n"
    "            verified. Everything is read back with the service's own readers and\n"
    "            verification before anything is written.\n"
    "  verify    the same checks on a tree already on disk (TREE holds /pub/...).\n"
    "  simulate  runs one update check of each kind of machine in the fleet description FLEET\n"
    "            (JSON) against TREE and prints what it fetches, which package it would start\n"
    "            and the install-log entries it writes; a kind left without a published newer\n"
    "            version is flagged with the directory it looked in.\n"
    "  --key PEM           the signer's private key (or \"signing\" in RELEASE)\n"
    "  --certificate PEM   the signer's certificate\n"
    "  --chain PEM         certificates between the signer and the anchor (repeatable)\n"
    "  --anchor CERT       the trust anchor (DER or PEM) instead of the build's\n"
    "  --version           print the version and exit\n"
    "  -h, --help          this text\n"
    "Exit status: 0 done (simulate: no kind flagged); 1 a check failed, each failure named with\n"
    "its file and reason (simulate: a kind is flagged); 2 usage error or a file that cannot be\n"
    "read.\n";

// The value cli::UsageError gives back is what each caller returns as the exit status.
int Usage(std::ostream& err, const std::string& problem) {
  return cli::UsageError(err, kTool, problem, kUsageLine);
}

// An empty string means the option was not given; operands holds every non-option word after the
// command word.
struct Options {
  std::string key;
  std::string certificate;
  std::vector<std::string> chain;
  std::string anchor;
  std::vector<std::string> operands;
};

// Reads a whole input file after the conventions' checks; prints the reason and gives false.
bool ReadInput(const std::string& path, std::uintmax_t max_bytes, std::string& text,
               std::ostream& err) {
  // The conventions' check runs before the file is opened, and max_bytes caps what may be read.
  const cli::InputFileCheck check = cli::CheckInputFile(path, max_bytes);
  if (check.state != cli::InputFileState::kUsable) {
    cli::FileError(err, kTool, path, check.reason);
    return false;
  }
  // The bytes of the path are taken as UTF-8 through u8string rather than in the narrow locale
  // encoding.
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())),
                   std::ios::binary);
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    cli::FileError(err, kTool, path, "read error");
    return false;
  }
  return true;
}

// Prints one line per problem and returns 0 for an empty list and 1 otherwise, so Verify can
// return it directly.
int ReportProblems(const std::vector<Problem>& problems, std::ostream& err) {
  for (const Problem& p : problems) err << kTool << ": " << p.file << ": " << p.reason << "\n";
  return problems.empty() ? 0 : 1;
}

// An empty path selects the compiled-in anchor, copied from BuildAnchor; otherwise
// ReadCertificateDer reads the named file. Callers turn false into the usage exit status.
bool LoadAnchor(const std::string& path, std::vector<unsigned char>& anchor, std::ostream& err) {
  if (path.empty()) {
    const auto built = BuildAnchor();
    anchor.assign(built.begin(), built.end());
    return true;
  }
  std::string error;
  if (!ReadCertificateDer(path, anchor, error)) {
    err << kTool << ": " << error << "\n";
    return false;
  }
  return true;
}

// Relative names in the description are resolved against its own folder rather than the working
// directory. For example, "rel/r.json" gives "rel", and "r.json" gives "", which makes
// Reader::FilePath keep names unchanged.
std::string FolderOf(const std::string& path) {
  const auto parent =
      std::filesystem::path(std::u8string(path.begin(), path.end())).parent_path().u8string();
  return std::string(parent.begin(), parent.end());
}

// Takes exactly two operands, RELEASE then OUT.
int Build(const Options& o, std::ostream& out, std::ostream& err) {
  if (o.operands.size() < 2) {
    return Usage(err, o.operands.empty() ? "no release description given" : "no OUT folder given");
  }
  if (o.operands.size() > 2) return Usage(err, "unexpected argument '" + o.operands[2] + "'");
  const std::string& release = o.operands[0];
  std::string text;
  // A description that cannot be read takes the usage status (2 in the help), while one that does
  // not parse returns 1.
  if (!ReadInput(release, kMaxDescriptionBytes, text, err)) return cli::kExitUsage;
  ReleaseDescription d;
  std::string error;
  if (!ParseReleaseDescription(text, FolderOf(release), d, error)) {
    err << kTool << ": " << release << ": " << error << "\n";
    return 1;
  }
  // Each command-line option replaces the description's value for that field alone. --chain
  // replaces the whole list rather than adding to it.
  SigningFiles s = d.signing;
  if (!o.key.empty()) s.key = o.key;
  if (!o.certificate.empty()) s.certificate = o.certificate;
  if (!o.chain.empty()) s.chain = o.chain;
  if (!o.anchor.empty()) s.anchor = o.anchor;
  std::vector<unsigned char> anchor;
  // The anchor is needed even when nothing is signed, because already-signed packages are verified
  // against it.
  if (!LoadAnchor(s.anchor, anchor, err)) return cli::kExitUsage;
  std::optional<Signer> signer;
  // Key and certificate are demanded only when the description has installers to sign. Otherwise
  // signer stays empty and BuildReleaseTree gets nullptr.
  if (NeedsSigner(d)) {
    if (s.key.empty() || s.certificate.empty()) {
      return Usage(err, "installers to sign: give --key and --certificate (or \"signing\" in " +
                            release + ")");
    }
    signer.emplace();
    if (!Signer::Load(s.key, s.certificate, s.chain, *signer, error)) {
      err << kTool << ": " << error << "\n";
      return cli::kExitUsage;
    }
  }
  std::vector<Problem> problems;
  const MemoryTree tree = BuildReleaseTree(d, signer ? &*signer : nullptr, anchor, problems);
  // Any problem stops the command before OUT is touched, so a failed build leaves nothing on disk.
  if (!problems.empty()) {
    ReportProblems(problems, err);
    err << kTool << ": nothing written\n";
    return 1;
  }
  const std::string& folder = o.operands[1];
  if (!WriteTree(tree, folder, error)) {
    err << kTool << ": " << folder << ": " << error << "\n";
    return 1;
  }
  // Lists each written path with its size, then a total count.
  for (const auto& [path, bytes] : tree.files) {
    out << path << "  " << bytes.size() << " bytes\n";
  }
  out << "wrote " << tree.files.size() << " files under " << folder << "\n";
  return 0;
}

// Passing error_code keeps filesystem errors from throwing. A path that exists but is not a
// directory is told apart from a missing one, and an error from exists counts as missing.
bool TreeFolder(const std::string& tree, std::ostream& err) {
  std::error_code ec;
  const std::filesystem::path p(std::u8string(tree.begin(), tree.end()));
  if (!std::filesystem::is_directory(p, ec)) {
    cli::FileError(err, kTool, tree,
                   std::filesystem::exists(p, ec) ? "is not a folder" : "No such file or folder");
    return false;
  }
  return true;
}

// Takes exactly one operand, the folder holding /pub/....
int Verify(const Options& o, std::ostream& out, std::ostream& err) {
  if (o.operands.empty()) return Usage(err, "no tree given");
  if (o.operands.size() > 1) return Usage(err, "unexpected argument '" + o.operands[1] + "'");
  if (!TreeFolder(o.operands[0], err)) return cli::kExitUsage;
  std::vector<unsigned char> anchor;
  if (!LoadAnchor(o.anchor, anchor, err)) return cli::kExitUsage;
  FolderTree tree(o.operands[0]);
  std::vector<Problem> problems;
  const TreeReport report = CheckTree(tree, anchor, problems);
  // When any problem is found, only the problems are printed and the per-directory report is
  // dropped.
  if (!problems.empty()) return ReportProblems(problems, err);
  for (const DirectoryReport& dr : report.directories) {
    out << dr.directory.base << ": " << dr.flavours.size() << " flavour(s), " << dr.patches.size()
        << " patch(es), for " << dr.directory.reached_by << "\n";
  }
  out << "verified\n";
  return 0;
}

// Checks run in this order: tree folder, fleet file, anchor, then fleet parsing. The first three
// failures give the usage status, and a parse failure gives 1.
int Simulate(const Options& o, std::ostream& out, std::ostream& err) {
  if (o.operands.size() < 2) {
    return Usage(err, o.operands.empty() ? "no tree given" : "no fleet description given");
  }
  if (o.operands.size() > 2) return Usage(err, "unexpected argument '" + o.operands[2] + "'");
  if (!TreeFolder(o.operands[0], err)) return cli::kExitUsage;
  std::string text;
  if (!ReadInput(o.operands[1], kMaxDescriptionBytes, text, err)) return cli::kExitUsage;
  std::vector<unsigned char> anchor;
  if (!LoadAnchor(o.anchor, anchor, err)) return cli::kExitUsage;
  std::vector<MachineKind> fleet;
  std::string error;
  if (!ParseFleetDescription(text, fleet, error)) {
    err << kTool << ": " << o.operands[1] << ": " << error << "\n";
    return 1;
  }
  FolderTree tree(o.operands[0]);
  bool flagged = false;
  // Every kind is simulated and printed even after an earlier one was flagged. The flag only
  // accumulates into the exit status.
  for (const MachineKind& kind : fleet) {
    const SimulationResult r = SimulateUpdateCheck(kind, tree, anchor);
    PrintSimulation(kind, r, out);
    flagged = flagged || r.flagged;
  }
  return flagged ? 1 : 0;
}

}  // namespace

// Help and version win wherever they appear, even where an option expects a value. For example,
// "--key -h build" prints help, because this pass runs before any parsing.
int RunPublishTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  for (const std::string& a : args) {
    if (cli::IsHelpOption(a)) {
      out << kHelp;
      return 0;
    }
    if (cli::IsVersionOption(a)) return cli::PrintVersion(out, kTool);
  }
  Options o;
  std::string command;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the value and advances i past it. A missing or empty next
    // argument fails, while one starting with '-' is accepted, so "--anchor -x" reads a file named
    // "-x".
    const auto value = [&](std::string& into) {
      if (i + 1 >= args.size() || args[i + 1].empty()) return false;
      into = args[++i];
      return true;
    };
    // Repeating one of these options keeps the last value.
    if (a == "--key" || a == "--certificate" || a == "--anchor") {
      std::string& into = a == "--key" ? o.key : a == "--certificate" ? o.certificate : o.anchor;
      if (!value(into)) return Usage(err, a + " needs a file");
    } else if (a == "--chain") {
      std::string file;
      if (!value(file)) return Usage(err, a + " needs a file");
      o.chain.push_back(file);
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage(err, cli::UnknownOption(a));
    } else if (command.empty()) {
      command = a;
    } else {
      o.operands.push_back(a);
    }
  }
  if (command.empty()) return Usage(err, "no command given");
  // Signing files are refused outside build, while --anchor is accepted by every command.
  if (command != "build" && (!o.key.empty() || !o.certificate.empty() || !o.chain.empty())) {
    return Usage(err, "--key, --certificate and --chain are for 'build' only");
  }
  if (command == "build") return Build(o, out, err);
  if (command == "verify") return Verify(o, out, err);
  if (command == "simulate") return Simulate(o, out, err);
  return Usage(err, "unknown command '" + command + "'");
}

}  // namespace brivo::publish
