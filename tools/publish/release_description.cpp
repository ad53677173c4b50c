/*
 * Reads a release description from JSON into a ReleaseDescription. The helpers throw
 * DescriptionError carrying a dotted member path, and ParseReleaseDescription catches it and turns
 * it into the error text. OnlyMembers rejects unknown names at every level. Reader keeps the
 * description's folder and resolves relative file names while its Channel, Package, Digest and
 * Signing methods read the nested objects. FileSha256 hashes a file with OpenSSL; it serves both
 * "file32"/"file64" members and outside callers.
 */
#include "tools/publish/release_description.h"

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "update/core/file_digest.h"
#include "update/core/player_flavour.h"

namespace brivo::publish {

namespace {

using nlohmann::json;

// Parse errors carry the member path; thrown only inside this file and caught at its one entry.
struct DescriptionError {
  // Dotted member path, for example "channels.beta.patches[0]"; empty for the root object.
  std::string where;
  std::string why;
};

// Because it never returns, callers go on after a check without needing a return of their own.
[[noreturn]] void Refuse(const std::string& where, const std::string& why) {
  throw DescriptionError{where, why};
}

// Join("channels", "release") gives "channels.release", and an empty where gives the member name
// alone.
std::string Join(const std::string& where, const std::string& member) {
  return where.empty() ? member : where + "." + member;
}

// Also refuses a non-object, so later Member lookups always search an object.
void OnlyMembers(const json& object, const std::string& where,
                 std::initializer_list<std::string_view> known) {
  if (!object.is_object()) Refuse(where, "must be an object");
  for (const auto& [name, value] : object.items()) {
    bool found = false;
    for (std::string_view k : known) found = found || k == name;
    if (!found) Refuse(Join(where, name), "unknown member (a misspelt name is never ignored)");
  }
}

const json* Member(const json& object, const std::string& name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// An absent optional member gives "", so throughout the description an empty string means "not
// given". A present but empty string is refused, so the two can never be confused.
std::string Text(const json& object, const std::string& where, const std::string& name,
                 bool required) {
  const json* v = Member(object, name);
  if (!v) {
    if (required) Refuse(Join(where, name), "missing");
    return {};
  }
  if (!v->is_string()) Refuse(Join(where, name), "must be a string");
  std::string s = v->get<std::string>();
  if (s.empty()) Refuse(Join(where, name), "must not be empty");
  return s;
}

// Both bounds are inclusive. For example, checkFrequency 4 with low 1 and high 3 is refused with
// "must be from 1 to 3", and an absent member with no fallback is refused as missing.
std::int64_t Number(const json& object, const std::string& where, const std::string& name,
                    std::int64_t low, std::int64_t high, std::optional<std::int64_t> fallback) {
  const json* v = Member(object, name);
  if (!v) {
    if (!fallback) Refuse(Join(where, name), "missing");
    return *fallback;
  }
  if (!v->is_number_integer()) Refuse(Join(where, name), "must be a whole number");
  const std::int64_t n = v->get<std::int64_t>();
  if (n < low || n > high) {
    Refuse(Join(where, name),
           "must be from " + std::to_string(low) + " to " + std::to_string(high));
  }
  return n;
}

class Reader {
 public:
  explicit Reader(std::string base) : base_(std::move(base)) {}

  // Absolute names, or any name when the base is empty, are returned unchanged. Otherwise base
  // "rel" and "a.exe" are joined into one path under rel.
  std::string FilePath(const std::string& name) const {
    const std::filesystem::path p(std::u8string(name.begin(), name.end()));
    if (p.is_absolute() || base_.empty()) return name;
    const auto joined =
        (std::filesystem::path(std::u8string(base_.begin(), base_.end())) / p).u8string();
    return std::string(joined.begin(), joined.end());
  }

  // Both members given, or neither, is refused. A name is resolved against the base only after
  // that check.
  PackageSource Package(const json& object, const std::string& where) const {
    PackageSource source;
    source.installer = Text(object, where, "installer", false);
    source.signed_package = Text(object, where, "package", false);
    if (source.installer.empty() == source.signed_package.empty()) {
      Refuse(where, "give exactly one of \"installer\" (to be signed) and \"package\" (signed)");
    }
    if (!source.installer.empty()) source.installer = FilePath(source.installer);
    if (!source.signed_package.empty()) source.signed_package = FilePath(source.signed_package);
    return source;
  }

  // "hash32" as given, or the digest of "file32".
  std::string Digest(const json& object, const std::string& where, const std::string& bits) const {
    // A given hash is used exactly as written. A given file is hashed through its resolved path,
    // and a failure names both the member and that path.
    const std::string hash = Text(object, where, "hash" + bits, false);
    const std::string file = Text(object, where, "file" + bits, false);
    if (hash.empty() == file.empty()) {
      Refuse(where, "give exactly one of \"hash" + bits + "\" and \"file" + bits + "\"");
    }
    if (!hash.empty()) return hash;
    std::string digest;
    std::string error;
    if (!FileSha256(FilePath(file), digest, error)) {
      Refuse(Join(where, "file" + bits), FilePath(file) + ": " + error);
    }
    return digest;
  }

  // present marks the channel as read, because ParseReleaseDescription refuses a channel left at
  // its default. checkFrequency defaults to 1 within 1 to 3.
  ChannelRelease Channel(const json& object, const std::string& where) const {
    OnlyMembers(object, where, {"checkFrequency", "flavours", "patches"});
    ChannelRelease channel;
    channel.present = true;
    channel.check_frequency =
        static_cast<std::uint32_t>(Number(object, where, "checkFrequency", 1, 3, 1));
    const json* flavours = Member(object, "flavours");
    const std::string fw = Join(where, "flavours");
    if (!flavours) Refuse(fw, "missing");
    OnlyMembers(*flavours, fw, {"ActiveX", "Plugin", "Pepper"});
    // An empty flavours object is refused even though every member is optional on its own.
    if (flavours->empty()) Refuse(fw, "names no flavour");
    // Flavours are stored in this fixed id order, whatever order the JSON lists them in.
    for (std::int32_t id : {update::kActiveX, update::kPlugin, update::kPepper}) {
      const std::string name(update::FindFlavour(id)->element);
      const json* f = Member(*flavours, name);
      if (!f) continue;
      const std::string w = Join(fw, name);
      OnlyMembers(*f, w, {"version", "minimumVersion", "installer", "package"});
      FlavourRelease r;
      r.id = id;
      r.version = Text(*f, w, "version", true);
      r.minimum = Text(*f, w, "minimumVersion", false);
      r.package = Package(*f, w);
      channel.flavours.push_back(std::move(r));
    }
    if (const json* patches = Member(object, "patches")) {
      const std::string pw = Join(where, "patches");
      if (!patches->is_array()) Refuse(pw, "must be an array");
      for (std::size_t i = 0; i < patches->size(); ++i) {
        const json& p = (*patches)[i];
        const std::string w = pw + "[" + std::to_string(i) + "]";
        OnlyMembers(
            p, w,
            {"name", "flavour", "hash32", "hash64", "file32", "file64", "installer", "package"});
        PatchRelease r;
        r.name = Text(p, w, "name", true);
        const std::string flavour = Text(p, w, "flavour", true);
        for (std::int32_t id : {update::kActiveX, update::kPlugin, update::kPepper}) {
          // A name that matches none of the three elements leaves r.flavour at its initial 0,
          // which the next line refuses.
          if (update::FindFlavour(id)->element == flavour) r.flavour = id;
        }
        if (r.flavour == 0) Refuse(Join(w, "flavour"), "must be ActiveX, Plugin or Pepper");
        // Every patch must supply both digests, one for each bit width.
        r.hash32 = Digest(p, w, "32");
        r.hash64 = Digest(p, w, "64");
        r.package = Package(p, w);
        channel.patches.push_back(std::move(r));
      }
    }
    return channel;
  }

  SigningFiles Signing(const json& object, const std::string& where) const {
    OnlyMembers(object, where, {"key", "certificate", "chain", "anchor"});
    SigningFiles s;
    // Each given file is resolved against the description's folder; absent ones stay empty so
    // Build can take them from the command line.
    if (std::string k = Text(object, where, "key", false); !k.empty()) s.key = FilePath(k);
    if (std::string c = Text(object, where, "certificate", false); !c.empty()) {
      s.certificate = FilePath(c);
    }
    if (std::string a = Text(object, where, "anchor", false); !a.empty()) s.anchor = FilePath(a);
    if (const json* chain = Member(object, "chain")) {
      if (!chain->is_array()) Refuse(Join(where, "chain"), "must be an array of file names");
      // Every entry must be a non-empty string; one bad entry refuses the whole chain.
      for (const json& c : *chain) {
        if (!c.is_string() || c.get<std::string>().empty()) {
          Refuse(Join(where, "chain"), "must be an array of file names");
        }
        s.chain.push_back(FilePath(c.get<std::string>()));
      }
    }
    return s;
  }

 private:
  std::string base_;
};

}  // namespace

// JSON syntax errors become "not JSON: ..." and member errors become "where: why". out is assigned
// only after every check passes, so on failure it is left as it was.
bool ParseReleaseDescription(const std::string& text, const std::string& base_folder,
                             ReleaseDescription& out, std::string& error) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::parse_error& e) {
    error = std::string("not JSON: ") + e.what();
    return false;
  }
  try {
    const Reader reader(base_folder);
    OnlyMembers(
        root, "",
        {"currentMajor", "betaMajor", "loudVersion", "loudVersionBeta", "signing", "channels"});
    ReleaseDescription d;
    // The {} fallback makes the member required, and the range 1 to INT32_MAX means the cast keeps
    // the value.
    d.current_major = static_cast<std::int32_t>(Number(root, "", "currentMajor", 1, INT32_MAX, {}));
    d.beta_major = static_cast<std::int32_t>(Number(root, "", "betaMajor", 1, INT32_MAX, {}));
    d.loud_version = Text(root, "", "loudVersion", false);
    d.loud_version_beta = Text(root, "", "loudVersionBeta", false);
    if (const json* s = Member(root, "signing")) d.signing = reader.Signing(*s, "signing");
    const json* channels = Member(root, "channels");
    if (!channels) Refuse("channels", "missing");
    OnlyMembers(*channels, "channels", {"release", "beta"});
    if (const json* r = Member(*channels, "release")) {
      d.release = reader.Channel(*r, "channels.release");
    }
    if (const json* b = Member(*channels, "beta")) d.beta = reader.Channel(*b, "channels.beta");
    // Both channels' installations look for documents: a release that leaves one out leaves
    // every machine on it without updates.
    if (!d.release.present) Refuse("channels.release", "missing");
    if (!d.beta.present) Refuse("channels.beta", "missing");
    out = std::move(d);
    return true;
  } catch (const DescriptionError& e) {
    // A root-level refusal has an empty where, giving only the reason, for example "must be an
    // object".
    error = e.where.empty() ? e.why : e.where + ": " + e.why;
    return false;
  }
}

bool FileSha256(const std::string& path, std::string& digest, std::string& error) {
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())),
                   std::ios::binary);
  if (!in) {
    error = "cannot be opened";
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    error = "no SHA-256";
    return false;
  }
  // The file is read in 64 KiB chunks from a buffer on the stack, so a file of any size is hashed
  // in fixed memory.
  char buffer[64 * 1024];
  // The final partial chunk makes read fail but leaves gcount above 0, so it is still hashed. For
  // example, a 100 KiB file is hashed as 64 KiB, then 36 KiB, and the loop ends when gcount is 0.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    EVP_DigestUpdate(ctx.get(), buffer, static_cast<std::size_t>(in.gcount()));
  }
  // Only bad() counts as an error here, because end of file also sets failbit.
  if (in.bad()) {
    error = "read error";
    return false;
  }
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx.get(), value, &size);
  // SHA-256 gives 32 bytes, which become 64 lower-case hexadecimal characters.
  digest = update::ToLowerHex(value, size);
  return true;
}

}  // namespace brivo::publish
