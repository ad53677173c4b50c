// The publisher against the service's own readers, paths and verification: a described release
// read back as described, and each kind of bad description refused with its file and reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tools/publish/fleet_simulation.h"
#include "tools/publish/openssl_signature.h"
#include "tools/publish/publish_tool.h"
#include "tools/publish/release_description.h"
#include "tools/publish/release_tree.h"
#include "tools/publish/server_tree.h"
#include "tools/publish/simulated_machine.h"
#include "update/core/manifest.h"
#include "update/core/update_settings.h"

namespace brivo::publish {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Folder of the test key material, given by the build as a macro; the tests take root.der, the
// leaf, inter, otherleaf, otherinter, expired and otherroot files, and good.p7, from it.
const std::string kPki = BRIVO_PUBLISH_TEST_PKI;
// Prefix of every path the service reads in a built tree; the assertions below build their
// expected paths by appending a major or version folder to it.
const std::string kSau = "/pub/brivoplayer/update/current/sau/";
// Two different 64-character digests in the form of a lower-case SHA-256 hex string; the described
// patch names them, and the patch and simulation tests give installed player files the same values
// so that the entry matches them.
const std::string kOld32 = std::string(64, 'a');
const std::string kOld64 = std::string(64, 'b');

// Reads in binary so that signed packages and installers compare byte for byte with what the tree
// holds.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the run's random seed and the test's name, so each test of a run gets
    // its own folder; remove_all first clears anything an earlier run with the same seed left
    // behind.
    dir_ = fs::temp_directory_path() /
           ("publish_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Each installer's contents start with its own name, so a package's verified content shows
    // which installer it was built from.
    for (const char* name : {"ax.exe", "pl.exe", "ax_beta.exe", "ax_patch.exe"}) {
      std::ofstream(dir_ / name, std::ios::binary) << "installer " << name << std::string(300, 'x');
    }
    anchor_.clear();
    std::string error;
    // Every verification in these tests is checked against this root as the trust anchor; an
    // ASSERT in SetUp stops the test before its body runs.
    ASSERT_TRUE(ReadCertificateDer(kPki + "/root.der", anchor_, error)) << error;
  }
  // Removes the whole folder, the installers, descriptions and any built output tree included.
  void TearDown() override { fs::remove_all(dir_); }

  // A whole release: both channels, a loud version, one patch.
  json Description() const {
    return json::parse(R"({
      "currentMajor": 32, "betaMajor": 33, "loudVersion": "32.0.0.171",
      "signing": {"key": ")" +
                       kPki + R"(/leaf.key", "certificate": ")" + kPki +
                       R"(/leaf.pem", "chain": [")" + kPki + R"(/inter.pem"]},
      "channels": {
        "release": {
          "checkFrequency": 2,
          "flavours": {
            "ActiveX": {"version": "32.0.0.192", "minimumVersion": "11.0.0.0", "installer": "ax.exe"},
            "Plugin": {"version": "32.0.0.190", "installer": "pl.exe"}
          },
          "patches": [{"name": "32.0.0.171", "flavour": "ActiveX", "hash32": ")" +
                       kOld32 + R"(", "hash64": ")" + kOld64 + R"(", "installer": "ax_patch.exe"}]
        },
        "beta": {
          "flavours": {"ActiveX": {"version": "33.0.0.5", "installer": "ax_beta.exe"}}
        }
      }})");
  }

  // Builds `description` in memory; the problems found, one "file: reason" per line.
  std::string BuildProblems(const json& description, MemoryTree* tree_out = nullptr) {
    // Relative installer names in the description are resolved against the fixture's folder.
    ReleaseDescription d;
    std::string error;
    // A parse failure or a signer that fails to load returns that single error in place of the
    // problem list, so callers search the same text for either kind of failure.
    if (!ParseReleaseDescription(description.dump(), dir_.string(), d, error)) return error;
    Signer signer;
    if (!Signer::Load(d.signing.key, d.signing.certificate, d.signing.chain, signer, error)) {
      return error;
    }
    std::vector<Problem> problems;
    // The anchor is handed to the build so that each package is checked by the service's own rule
    // as it is made.
    MemoryTree tree = BuildReleaseTree(d, &signer, anchor_, problems);
    // The tree is copied out only when the caller asks for it; the problem text is returned either
    // way.
    if (tree_out) *tree_out = tree;
    std::string text;
    for (const Problem& p : problems) text += p.file + ": " + p.reason + "\n";
    return text;
  }

  // Runs the tool with captured streams and returns its exit code: the tests expect 0 on success,
  // 1 when something is refused and 2 on a usage error.
  int Run(const std::vector<std::string>& args, std::string* out = nullptr,
          std::string* err = nullptr) {
    std::ostringstream o, e;
    const int code = RunPublishTool(args, o, e);
    if (out) *out = o.str();
    if (err) *err = e.str();
    return code;
  }

  fs::path dir_;
  std::vector<unsigned char> anchor_;
};

TEST_F(PublishTest, DescribedReleaseReadsBackThroughTheServiceReaders) {
  MemoryTree tree;
  // An empty string means no problems were found and no parse or signer error occurred.
  ASSERT_EQ(BuildProblems(Description(), &tree), "");

  // The current-major document, read as the service reads it.
  MemoryRegistry none;
  MemoryLog log;
  std::optional<update::FlavourSet> flavours;
  ASSERT_TRUE(update::ReadCurrentMajorText(tree.files.at(kSau + "currentmajor.xml"), none,
                                           log.log(), flavours));
  EXPECT_EQ((*flavours)[0].major, 32);
  EXPECT_EQ((*flavours)[0].beta_major, 33);
  EXPECT_EQ((*flavours)[0].loud.text, "32.0.0.171");

  // Every directory an installation looks in, and no other: one major behind, the major, the
  // loud version; the beta channel's under "/beta".
  std::vector<std::string> documents;
  for (const auto& [path, bytes] : tree.files) {
    if (path.ends_with("/xml/version.xml")) documents.push_back(path);
  }
  EXPECT_EQ(documents, (std::vector<std::string>{
                           kSau + "31/xml/version.xml", kSau + "32.0.0.171/xml/version.xml",
                           kSau + "32/beta/xml/version.xml", kSau + "32/xml/version.xml",
                           kSau + "33/beta/xml/version.xml"}));

  // The three directories an installation of the release channel can reach must each hold the same
  // release document and the same packages.
  for (const std::string& base : {kSau + "31", kSau + "32", kSau + "32.0.0.171"}) {
    update::PlayerFlavour ax;
    ax.id = update::kActiveX;
    std::optional<std::uint32_t> frequency;
    ASSERT_TRUE(update::ReadVersionText(tree.files.at(base + "/xml/version.xml"), ax, log.log(),
                                        frequency));
    EXPECT_EQ(ax.available, *update::ParseVersionText("32.0.0.192")) << base;
    EXPECT_EQ(ax.minimum.text, "11.0.0.0");
    EXPECT_EQ(frequency, 2u);
    // The description has no Pepper flavour, so reading the document for it must fail.
    update::PlayerFlavour pep;
    pep.id = update::kPepper;
    EXPECT_FALSE(update::ReadVersionText(tree.files.at(base + "/xml/version.xml"), pep, log.log(),
                                         frequency));
    // The packages at the service's own paths, verified by its own rule.
    for (const std::string file :
         {"/install/install_all_win_ax_sgn.z", "/install/install_all_win_pl_sgn.z",
          "/install/patch/32.0.0.171/patch_all_win_ax_sgn.z"}) {
      // Each package must pass the service's verification against the test root, and its content
      // must equal the installer it came from.
      const std::string& message = tree.files.at(base + file);
      std::string content;
      ASSERT_TRUE(VerifyPackage(anchor_,
                                std::span(reinterpret_cast<const unsigned char*>(message.data()),
                                          message.size()),
                                content)
                      .ok)
          << base + file;
      // Picks the source installer from the path. "/install/patch/…" maps to ax_patch.exe,
      // "…_ax_sgn.z" maps to ax.exe, and "…_pl_sgn.z" matches neither test, so it maps to pl.exe.
      EXPECT_EQ(content, Slurp(dir_ / (file.find("patch/") != std::string::npos ? "ax_patch.exe"
                                       : file.find("_ax_") != std::string::npos ? "ax.exe"
                                                                                : "pl.exe")));
    }
  }
  update::PlayerFlavour beta;
  beta.id = update::kActiveX;
  std::optional<std::uint32_t> frequency;
  // The beta directory of the beta major, read the same way; frequency 1 is what the document
  // holds when the description gives no checkFrequency.
  ASSERT_TRUE(update::ReadVersionText(tree.files.at(kSau + "33/beta/xml/version.xml"), beta,
                                      log.log(), frequency));
  EXPECT_EQ(beta.available, *update::ParseVersionText("33.0.0.5"));
  EXPECT_EQ(frequency, 1u);
}

TEST_F(PublishTest, PatchEntryAppliesOnlyToTheMachineItNames) {
  MemoryTree tree;
  ASSERT_EQ(BuildProblems(Description(), &tree), "");
  const std::string text = tree.files.at(kSau + "32/xml/patch.xml");
  for (const bool matching : {true, false}) {
    update::PlayerFlavour f = FlavourFor({update::kActiveX, true, "32.0.0.150"}, 32, 33, {}, {});
    MemoryRegistry registry;
    // The player file's path is registered in both registry views, so the patch check reads a
    // 32-bit and a 64-bit file.
    registry.SetString(update::RegistryView::k32, "Software\\Tessaline\\BrivoPlayerActiveX",
                       "PlayerPath", "C:\\p32.ocx");
    registry.SetString(update::RegistryView::k64, "Software\\Tessaline\\BrivoPlayerActiveX",
                       "PlayerPath", "C:\\p64.ocx");
    DigestTable files;
    // The 32-bit file always carries hash32. The 64-bit file carries hash64 only when `matching`;
    // otherwise it carries the 32-bit digest, so the entry must compare each file against its own
    // digest to be refused.
    files.Set("C:\\p32.ocx", false, kOld32);
    files.Set("C:\\p64.ocx", true, matching ? kOld64 : kOld32);
    MemoryLog log;
    // Reading succeeds in both cases; only whether the patch applies differs.
    ASSERT_TRUE(update::ReadPatchText(text, f, log.log(), {registry, files, true}));
    EXPECT_EQ(f.patch_applicable, matching);
    if (matching) {
      // An applicable patch points into the release major's install/patch folder, under the patch
      // entry's name.
      EXPECT_EQ(f.patch_package_path, kSau + "32/install/patch/32.0.0.171/patch_all_win_ax_sgn.z");
    }
  }
}

// One way of spoiling the good description: a name for the trace, a change made in place, and a
// text that must appear somewhere in the reported problems.
struct BadDescription {
  const char* name;
  std::function<void(json&, const fs::path&)> change;
  const char* expected;  // in the problems reported
};

TEST_F(PublishTest, BadDescriptionsAreRefusedNamingTheFileAndTheReason) {
  const std::string pki = kPki;
  const BadDescription cases[] = {
      {"missing installer",
       [](json& d, const fs::path&) {
         // The reason is the system's file error, followed by the description path of the entry
         // that named the file.
         d["channels"]["release"]["flavours"]["Plugin"]["installer"] = "absent.exe";
       },
       "absent.exe: No such file or directory (channels.release.flavours.Plugin)"},
      {"upper-case digest",
       [](json& d, const fs::path&) {
         // Upper-case hex is refused even though it names the same digest; the reported text
         // starts with the digest as written.
         d["channels"]["release"]["patches"][0]["hash32"] = std::string(64, 'A');
       },
       "channels.release.patches[0]: digest \"AAAA"},
      {"wrong chain",
       [pki](json& d, const fs::path&) {
         // A signer and chain from another root: signing succeeds, and only the service's
         // verification against the test root refuses the package.
         d["signing"] = {{"key", pki + "/otherleaf.key"},
                         {"certificate", pki + "/otherleaf.pem"},
                         {"chain", {pki + "/otherinter.pem"}}};
       },
       "ax.exe: signed, but refused by the service's verification: the chain does not end at "
       "the trust anchor"},
      {"signer's chain left out", [](json& d, const fs::path&) { d["signing"].erase("chain"); },
       "ax.exe: signed, but refused by the service's verification"},
      {"expired signer",
       [pki](json& d, const fs::path&) {
         // The expired signer keeps the good chain, so the refusal comes from the validity period
         // of a link.
         d["signing"]["key"] = pki + "/expired.key";
         d["signing"]["certificate"] = pki + "/expired.pem";
       },
       "ax.exe: signed, but refused by the service's verification: a certificate in the chain "
       "is not validly signed by its issuer or is outside its validity period"},
      {"version text of 32 characters",
       [](json& d, const fs::path&) {
         d["channels"]["release"]["flavours"]["ActiveX"]["minimumVersion"] =
             std::string(24, '0') + "11.0.0.0";
       },
       "channels.release.flavours.ActiveX.minimumVersion: \"000000000000000000000000"
       "11.0.0.0\" is 32 characters: the service holds at most 31"},
      {"version that the service reads as other numbers",
       [](json& d, const fs::path&) {
         // The trailing letter makes the version something other than four numbers.
         d["channels"]["beta"]["flavours"]["ActiveX"]["version"] = "33.0.0.5b";
       },
       "channels.beta.flavours.ActiveX.version: \"33.0.0.5b\" is not four numbers"},
      {"a directory no installation can reach",
       [](json& d, const fs::path&) { d["loudVersion"] = "30.0.0.5"; },
       "sau/30.0.0.5: no installation can reach this directory: installations of 30.0.0.5 "
       "look in /pub/brivoplayer/update/current/sau/32"},
      {"a patch shadowed by an earlier one",
       [](json& d, const fs::path&) {
         // A copy of the first patch under a new name names the same digests, so the service would
         // always stop at the first entry.
         json second = d["channels"]["release"]["patches"][0];
         second["name"] = "32.0.0.170";
         d["channels"]["release"]["patches"].push_back(second);
       },
       "(ActiveX patch \"32.0.0.170\"): never used: an earlier entry names the same digests"},
      {"a patch name that leaves its folder",
       [](json& d, const fs::path&) { d["channels"]["release"]["patches"][0]["name"] = "../x"; },
       "channels.release.patches[0].name: \"../x\" is not one folder name"},
      {"a signed package from another root",
       [pki](json& d, const fs::path&) {
         // A package signed elsewhere is published as it is, but it is still verified against the
         // test root.
         d["channels"]["release"]["flavours"]["Plugin"].erase("installer");
         d["channels"]["release"]["flavours"]["Plugin"]["package"] = pki + "/otherroot.p7";
       },
       "otherroot.p7: refused by the service's verification: the chain does not end at the "
       "trust anchor"},
      {"no beta channel", [](json& d, const fs::path&) { d["channels"].erase("beta"); },
       "channels.beta: missing"},
      {"a misspelt member",
       [](json& d, const fs::path&) { d["channels"]["release"]["checkFrequncy"] = 1; },
       "channels.release.checkFrequncy: unknown member"},
  };
  // SCOPED_TRACE labels any failure with the case's name; the second BuildProblems call sits in
  // the failure message, which gtest evaluates only when the expectation fails.
  for (const BadDescription& c : cases) {
    SCOPED_TRACE(c.name);
    json d = Description();
    c.change(d, dir_);
    EXPECT_NE(BuildProblems(d).find(c.expected), std::string::npos) << "got: " << BuildProblems(d);
  }
}

TEST_F(PublishTest, SignedPackageIsVerifiedAndPublishedAsItIs) {
  json d = Description();
  // Replacing the installer with an already signed package: the build must publish its bytes
  // unchanged.
  d["channels"]["release"]["flavours"]["Plugin"].erase("installer");
  d["channels"]["release"]["flavours"]["Plugin"]["package"] = kPki + "/good.p7";
  MemoryTree tree;
  ASSERT_EQ(BuildProblems(d, &tree), "");
  EXPECT_EQ(tree.files.at(kSau + "32/install/install_all_win_pl_sgn.z"), Slurp(kPki + "/good.p7"));
}

TEST_F(PublishTest, BuildWritesTheTreeThatVerifyAccepts) {
  // Indented JSON on disk; the build reads the description from this file.
  std::ofstream(dir_ / "release.json") << Description().dump(2);
  const std::string out_dir = (dir_ / "out").string();
  std::string out, err;
  // The output folder does not exist yet; the build creates it and lists what it wrote on standard
  // output.
  ASSERT_EQ(
      Run({"build", "--anchor", kPki + "/root.der", (dir_ / "release.json").string(), out_dir},
          &out, &err),
      0)
      << err;
  EXPECT_NE(out.find(kSau + "31/install/install_all_win_ax_sgn.z"), std::string::npos);
  // The same anchor that signed the tree accepts it, so verify exits 0.
  EXPECT_EQ(Run({"verify", "--anchor", kPki + "/root.der", out_dir}, &out, &err), 0) << err;

  // Against the build's own anchor the test signer is refused, each package named.
  EXPECT_EQ(Run({"verify", out_dir}, &out, &err), 1);
  EXPECT_NE(err.find("32/install/install_all_win_ax_sgn.z: refused by the service's "
                     "verification (event 1217)"),
            std::string::npos)
      << err;

  // A package changed on the server, a document gone: each named.
  {
    // Overwrites the third byte from the end of one package. The block closes the stream, so the
    // change is on disk before verify reads the file.
    std::fstream f(out_dir + kSau + "31/install/install_all_win_pl_sgn.z",
                   std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(-3, std::ios::end);
    f.put('!');
  }
  // One beta document removed; verify must report it as missing next to the changed package.
  fs::remove(out_dir + kSau + "33/beta/xml/patch.xml");
  EXPECT_EQ(Run({"verify", "--anchor", kPki + "/root.der", out_dir}, &out, &err), 1);
  EXPECT_NE(err.find(kSau + "31/install/install_all_win_pl_sgn.z: refused"), std::string::npos)
      << err;
  EXPECT_NE(err.find(kSau + "33/beta/xml/patch.xml: missing"), std::string::npos) << err;

  // Never over an older tree.
  EXPECT_EQ(
      Run({"build", "--anchor", kPki + "/root.der", (dir_ / "release.json").string(), out_dir},
          &out, &err),
      1);
  EXPECT_NE(err.find("is not an empty folder"), std::string::npos) << err;
}

TEST_F(PublishTest, TreeOnDiskIsNeverLeftByANameFromItsDocuments) {
  // One file inside the tree's root and one beside it, one level above the root.
  fs::create_directories(dir_ / "tree" / "pub");
  std::ofstream(dir_ / "outside.txt") << "outside";
  std::ofstream(dir_ / "tree" / "pub" / "inside.txt") << "inside";
  FolderTree tree((dir_ / "tree").string());
  std::string error;
  EXPECT_EQ(tree.Read("/pub/inside.txt", error), "inside");
  // "/pub/../../outside.txt" resolves to the file beside the tree, so the read gives nullopt and
  // says why.
  EXPECT_EQ(tree.Read("/pub/../../outside.txt", error), std::nullopt);
  EXPECT_EQ(error, "leads out of the tree");
}

// A file larger than the service's package bound is refused unread, whether an installer of the
// description or a file of a tree on disk: the service would stop its download there. The files
// are sparse, so the test costs no disk.
TEST_F(PublishTest, FileOverTheServicePackageBoundIsRefused) {
  // The service's own package limit; the message is expected to quote it in bytes.
  const std::uint64_t bound = update::DefaultPackageSizeLimit();
  const std::string larger = "larger than " + std::to_string(bound) + " bytes";
  {
    // The block closes the stream before the file is resized.
    std::ofstream(dir_ / "big.exe", std::ios::binary) << "installer";
  }
  // Growing the file to one byte past the limit leaves it sparse, so the test writes almost
  // nothing to disk.
  fs::resize_file(dir_ / "big.exe", bound + 1);
  json d = Description();
  d["channels"]["release"]["flavours"]["Plugin"]["installer"] = "big.exe";
  // The oversized installer appears among the problems as "big.exe: larger than N bytes".
  const std::string problems = BuildProblems(d);
  EXPECT_NE(problems.find("big.exe: " + larger), std::string::npos) << problems;

  const fs::path install = dir_ / "tree" / "pub" / "install";
  fs::create_directories(install);
  // Two packages in a tree on disk, one over the limit and one small.
  std::ofstream(install / "big.z", std::ios::binary) << "package";
  fs::resize_file(install / "big.z", bound + 1);
  std::ofstream(install / "small.z", std::ios::binary) << "package";
  FolderTree tree((dir_ / "tree").string());
  std::string error;
  EXPECT_EQ(tree.Read("/pub/install/small.z", error), "package");
  // Not compared as text: a read of the whole file would print half a gigabyte.
  EXPECT_FALSE(tree.Read("/pub/install/big.z", error).has_value());
  // The error for the oversized file is exactly the size text, with no file name added.
  EXPECT_EQ(error, larger);
}

// Each row holds the arguments, the expected exit code and a text expected on the error stream.
TEST_F(PublishTest, UsageErrorsNameTheArgument) {
  struct Row {
    std::vector<std::string> args;
    int code;
    const char* expected;
  } rows[] = {
      {{}, 2, "publish: no command given"},
      {{"frob"}, 2, "publish: unknown command 'frob'"},
      {{"build"}, 2, "publish: no release description given"},
      {{"build", "r.json"}, 2, "publish: no OUT folder given"},
      {{"build", "a", "b", "c"}, 2, "publish: unexpected argument 'c'"},
      {{"verify", "--anchor"}, 2, "publish: --anchor needs a file"},
      {{"verify", "--key", "k", "t"}, 2, "for 'build' only"},
      {{"verify", "/nonexistent/tree"}, 2, "/nonexistent/tree: No such file"},
      {{"--bogus"}, 2, "publish: unknown option '--bogus'"},
  };
  for (const Row& r : rows) {
    std::string err;
    // Every usage error here exits with 2 and names the offending argument or file.
    EXPECT_EQ(Run(r.args, nullptr, &err), r.code) << err;
    EXPECT_NE(err.find(r.expected), std::string::npos) << err;
  }
  std::string out;
  // Help goes to standard output with exit 0; rfind at position 0 tests that the output starts
  // with the usage line.
  EXPECT_EQ(Run({"--help"}, &out), 0);
  EXPECT_EQ(out.rfind("usage: publish", 0), 0u);
}

struct SimulationRow {
  const char* name;
  const char* kind;      // one kind of the fleet description, as JSON
  const char* expected;  // in the kind's first line
};

TEST_F(PublishTest, SimulationFollowsTheDirectoryRuleForEveryKindOfMachine) {
  MemoryTree tree;
  ASSERT_EQ(BuildProblems(Description(), &tree), "");
  // JSON member text giving both installed player files the patch's digests; only32 gives only the
  // 32-bit file, matching hash32.
  const std::string old =
      R"("playerFile32": ")" + kOld32 + R"(", "playerFile64": ")" + kOld64 + R"(")";
  const std::string only32 = R"("playerFile32": ")" + kOld32 + R"(")";
  // Each row is a kind's name, its JSON and the expected rest of its first printed line. A machine
  // two majors behind is sent to the current major's packages, while MSI installations and 64-bit
  // Windows with one matching file get the full package rather than the patch.
  const std::string rows_json[][3] = {
      {"release, one major behind", R"({"flavours": {"Plugin": {"version": "31.0.0.5"}}})",
       "updates Plugin with the full package " + kSau + "31/install/install_all_win_pl_sgn.z"},
      {"release, at the major", R"({"flavours": {"Plugin": {"version": "32.0.0.100"}}})",
       "updates Plugin with the full package " + kSau + "32/install/install_all_win_pl_sgn.z"},
      {"two majors behind", R"({"flavours": {"Plugin": {"version": "30.0.0.1"}}})",
       "updates Plugin with the full package " + kSau + "32/install/install_all_win_pl_sgn.z"},
      {"the loud version",
       R"({"windowsVersion": "6.1", "flavours": {"ActiveX": {"version": "32.0.0.171"}}})",
       "updates ActiveX with the full package " + kSau +
           "32.0.0.171/install/install_all_win_ax_sgn.z"},
      {"beta, one major behind",
       R"({"windowsVersion": "6.1", "flavours": {"ActiveX": {"version": "32.0.0.3", "channel": "beta"}}})",
       "updates ActiveX with the full package " + kSau +
           "32/beta/install/install_all_win_ax_sgn.z"},
      {"beta, at the major",
       R"({"windowsVersion": "6.1", "flavours": {"ActiveX": {"version": "33.0.0.1", "channel": "beta"}}})",
       "updates ActiveX with the full package " + kSau +
           "33/beta/install/install_all_win_ax_sgn.z"},
      {"not installed", R"({"flavours": {}})", "no update: up to date"},
      {"ActiveX on Windows 8 and later", R"({"flavours": {"ActiveX": {"version": "31.0.0.5"}}})",
       "no update: up to date"},
      {"MSI, files matching a patch",
       R"({"windowsVersion": "6.1", "flavours": {"ActiveX": {"version": "32.0.0.150", "msi": true, )" +
           old + "}}}",
       "updates ActiveX with the full package " + kSau + "32/install/install_all_win_ax_sgn.z"},
      {"patch, 64-bit Windows",
       R"({"windowsVersion": "6.1", "flavours": {"ActiveX": {"version": "32.0.0.150", )" + old +
           "}}}",
       "updates ActiveX with the patch package " + kSau +
           "32/install/patch/32.0.0.171/patch_all_win_ax_sgn.z"},
      {"patch, 32-bit Windows",
       R"({"windows": 32, "windowsVersion": "6.1", "flavours": {"ActiveX": {"version": "32.0.0.150", )" +
           only32 + "}}}",
       "updates ActiveX with the patch package " + kSau +
           "32/install/patch/32.0.0.171/patch_all_win_ax_sgn.z"},
      {"64-bit Windows, only the 32-bit file matching",
       R"({"windowsVersion": "6.1", "flavours": {"ActiveX": {"version": "32.0.0.150", )" + only32 +
           "}}}",
       "updates ActiveX with the full package " + kSau + "32/install/install_all_win_ax_sgn.z"},
      {"notify mode", R"({"mode": "notify", "flavours": {"Plugin": {"version": "31.0.0.5"}}})",
       "no update: silent updating is off: no check"},
  };
  // Each row is simulated alone: its name becomes the kind's name, and the fleet holds just that
  // kind.
  for (const auto& row : rows_json) {
    SCOPED_TRACE(row[0]);
    json kind = json::parse(row[1]);
    kind["name"] = row[0];
    std::vector<MachineKind> fleet;
    std::string error;
    ASSERT_TRUE(ParseFleetDescription(json{{"kinds", {kind}}}.dump(), fleet, error)) << error;
    const SimulationResult r = SimulateUpdateCheck(fleet[0], tree, anchor_);
    std::ostringstream out;
    PrintSimulation(fleet[0], r, out);
    // Only the first line is compared: "name: outcome". When the output has no newline, substr
    // takes all of it.
    const std::string first = out.str().substr(0, out.str().find('\n'));
    EXPECT_EQ(first, std::string(row[0]) + ": " + row[2]) << out.str();
    // No row here may be flagged, even those with no update.
    EXPECT_FALSE(r.flagged);
  }
}

TEST_F(PublishTest, SimulationFlagsAKindLeftWithoutItsDirectory) {
  MemoryTree tree;
  ASSERT_EQ(BuildProblems(Description(), &tree), "");
  tree.files.erase(kSau + "31/xml/version.xml");
  std::vector<MachineKind> fleet;
  std::string error;
  ASSERT_TRUE(ParseFleetDescription(
      R"({"kinds": [{"name": "k", "flavours": {"Plugin": {"version": "31.0.0.5"}}}]})", fleet,
      error));
  // The simulation flags the kind and does not launch an update.
  const SimulationResult r = SimulateUpdateCheck(fleet[0], tree, anchor_);
  EXPECT_TRUE(r.flagged);
  EXPECT_FALSE(r.launched);
  EXPECT_EQ(r.why,
            "Plugin 31.0.0.5 gets no update although 32.0.0.190 is published: it looked in " +
                kSau + "31");
  // The service fetched the missing document and met the server's 404 page.
  EXPECT_NE(std::find(r.fetched.begin(), r.fetched.end(), kSau + "31/xml/version.xml"),
            r.fetched.end());

  // The same case through the command line: simulate exits 0 on the full tree, then 1 after the
  // document is removed from disk.
  std::ofstream(dir_ / "fleet.json")
      << R"({"kinds": [{"name": "k", "flavours": {"Plugin": {"version": "31.0.0.5"}}}]})";
  std::ofstream(dir_ / "release.json") << Description().dump();
  const std::string out_dir = (dir_ / "out").string();
  ASSERT_EQ(
      Run({"build", "--anchor", kPki + "/root.der", (dir_ / "release.json").string(), out_dir}), 0);
  std::string out;
  EXPECT_EQ(
      Run({"simulate", "--anchor", kPki + "/root.der", out_dir, (dir_ / "fleet.json").string()},
          &out),
      0);
  EXPECT_EQ(out.rfind("k: updates Plugin with the full package", 0), 0u) << out;
  fs::remove(out_dir + kSau + "31/xml/version.xml");
  EXPECT_EQ(
      Run({"simulate", "--anchor", kPki + "/root.der", out_dir, (dir_ / "fleet.json").string()},
          &out),
      1);
  // A flagged kind's first line puts "FLAGGED:" after its name.
  EXPECT_EQ(out.rfind("k: FLAGGED: Plugin 31.0.0.5 gets no update", 0), 0u) << out;
}

// The worked example of the top-level README, as it stands there: its release description and
// fleet are read out of the README, built and simulated, and every kind prints the line the
// README shows, none flagged.
struct ReadmeBlock {
  // Text after the three backticks of the opening fence, for example "json", or empty.
  std::string info;  // after the opening fence ("json" or "")
  // The block's lines, each followed by a newline.
  std::string text;
};

// Splits markdown into fenced blocks: any line starting with three backticks opens a block when
// none is open and closes it otherwise. Text outside blocks is skipped, and a block still open at
// the end is dropped.
std::vector<ReadmeBlock> FencedBlocks(const std::string& markdown) {
  std::vector<ReadmeBlock> blocks;
  std::istringstream in(markdown);
  std::optional<ReadmeBlock> open;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("```", 0) == 0) {
      if (open) {
        blocks.push_back(*open);
        open.reset();
      } else {
        open = ReadmeBlock{line.substr(3), ""};
      }
    } else if (open) {
      open->text += line + "\n";
    }
  }
  return blocks;
}

// Every file name the description's installers, packages and patch files name.
void NamedFiles(const json& j, std::vector<std::string>& names) {
  // Recurses through objects and arrays. A string under installer, package, file32 or file64 is
  // collected, and a non-string under those keys is searched further like any other value.
  if (j.is_object()) {
    for (const auto& [key, value] : j.items()) {
      if ((key == "installer" || key == "package" || key == "file32" || key == "file64") &&
          value.is_string()) {
        names.push_back(value.get<std::string>());
      } else {
        NamedFiles(value, names);
      }
    }
  } else if (j.is_array()) {
    for (const auto& value : j) NamedFiles(value, names);
  }
}

TEST_F(PublishTest, ReadmeExampleSimulatesOneLinePerKindAndFlagsNone) {
  // The README is read from the source folder the build passes as a macro.
  const std::string readme = Slurp(fs::path(BRIVO_SOURCE_DIR) / "README.md");
  // Only the text from the publishing section on is searched; without that heading, find returns
  // npos and substr throws std::out_of_range, failing the test.
  const std::string section = readme.substr(readme.find("## Publishing an update"));
  std::string release, fleet;
  std::vector<std::string> expected;
  // Only the first block of each kind counts: a json block with "channels", a json block with
  // "kinds", and a block starting with the simulate command.
  for (const ReadmeBlock& b : FencedBlocks(section)) {
    if (b.info == "json" && b.text.find("\"channels\"") != std::string::npos && release.empty()) {
      release = b.text;
    } else if (b.info == "json" && b.text.find("\"kinds\"") != std::string::npos &&
               fleet.empty()) {
      fleet = b.text;
    } else if (b.text.rfind("$ publish simulate ", 0) == 0 && expected.empty()) {
      std::istringstream lines(b.text);
      std::string line;
      // The first line repeats the command; the remaining lines are the expected output.
      std::getline(lines, line);  // the command
      while (std::getline(lines, line)) expected.push_back(line);
    }
  }
  ASSERT_FALSE(release.empty()) << "no release description in the README's example";
  ASSERT_FALSE(fleet.empty()) << "no fleet description in the README's example";
  ASSERT_FALSE(expected.empty()) << "no simulation output in the README's example";

  // The signer's files under the names the example gives them, and each file it names.
  const json description = json::parse(release);
  const json& signing = description.at("signing");
  // The test signer's files are copied under the relative names the example uses, into the folder
  // the description is resolved against.
  fs::copy_file(kPki + "/leaf.key", dir_ / signing.at("key").get<std::string>());
  fs::copy_file(kPki + "/leaf.pem", dir_ / signing.at("certificate").get<std::string>());
  // The example is expected to name exactly one chain certificate, the intermediate.
  ASSERT_EQ(signing.at("chain").size(), 1u);
  fs::copy_file(kPki + "/inter.pem", dir_ / signing.at("chain")[0].get<std::string>());
  std::vector<std::string> files;
  NamedFiles(description, files);
  // Files the example names but the test has not made are created with the text "file <name>"; the
  // fleet's digests below are computed over these contents.
  for (const std::string& name : files) {
    if (!fs::exists(dir_ / name)) std::ofstream(dir_ / name, std::ios::binary) << "file " << name;
  }
  std::ofstream(dir_ / "release.json") << release;

  // The fleet names an installed file's digest as "<sha-256 of FILE>": that file's.
  const std::string placeholder = "<sha-256 of ";
  for (std::size_t at; (at = fleet.find(placeholder)) != std::string::npos;) {
    const std::size_t end = fleet.find('>', at);
    ASSERT_NE(end, std::string::npos);
    const std::string file = fleet.substr(at + placeholder.size(), end - at - placeholder.size());
    std::string digest, error;
    ASSERT_TRUE(FileSha256((dir_ / file).string(), digest, error)) << file << ": " << error;
    fleet.replace(at, end + 1 - at, digest);
  }
  std::ofstream(dir_ / "fleet.json") << fleet;
  // One first line is expected per kind of the fleet.
  const std::size_t kinds = json::parse(fleet).at("kinds").size();

  const std::string tree = (dir_ / "tree").string();
  std::string out, err;
  // The example is built and simulated through the command line, the way the README shows it being
  // used.
  ASSERT_EQ(Run({"build", "--anchor", kPki + "/root.der", (dir_ / "release.json").string(), tree},
                &out, &err),
            0)
      << err;
  EXPECT_EQ(Run({"simulate", "--anchor", kPki + "/root.der", tree, (dir_ / "fleet.json").string()},
                &out, &err),
            0)
      << out << err;
  std::vector<std::string> first_lines;
  std::istringstream lines(out);
  // A kind's detail lines start with a space; each other line is one kind's first line.
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(" ")) first_lines.push_back(line);
  }
  EXPECT_EQ(first_lines.size(), kinds) << out;
  EXPECT_EQ(out.find("FLAGGED"), std::string::npos) << out;
  // The simulated lines must equal the README's shown output, in the same order.
  EXPECT_EQ(first_lines, expected) << out;
}

}  // namespace
}  // namespace brivo::publish
