#include "feedback/source/usage_extraction.h"

#include <array>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "feedback/tavo/tavo.h"

namespace brivo::feedback {
namespace {

using NativeTavo::TavoValue;

enum class KeyKind {
  kOther, kVersion, kIgnored, kUserAgent, kPlayerVersion, kRenderMode, kMvx, kQs, kApi, kLog
};

template <std::size_t N>
bool Same(const char* p, const char (&literal)[N]) {
  return std::memcmp(p, literal, N - 1) == 0;  // constant length: compiled inline
}

// The whole key, byte for byte, against the ten keys the record knows.
KeyKind Classify(std::string_view key) {
  const char* p = key.data();
  switch (key.size()) {
    case 9:
      if (Same(p, ".tlm.meta") || Same(p, ".tlm.date")) return KeyKind::kIgnored;
      break;
    case 12:
      if (Same(p, ".tlm.version")) return KeyKind::kVersion;
      break;
    case 14:
      if (Same(p, ".analytics.api")) return KeyKind::kApi;
      if (Same(p, ".analytics.log")) return KeyKind::kLog;
      break;
    case 16:
      if (Same(p, ".analytics.wmode")) return KeyKind::kRenderMode;
      break;
    case 20:
      if (Same(p, ".analytics.useragent")) return KeyKind::kUserAgent;
      break;
    case 21:
      if (Same(p, ".analytics.qs.version")) return KeyKind::kQs;
      break;
    case 22:
      if (Same(p, ".analytics.mvx.version")) return KeyKind::kMvx;
      break;
    case 25:
      if (Same(p, ".analytics.player.version")) return KeyKind::kPlayerVersion;
      break;
    default:
      break;
  }
  return KeyKind::kOther;
}

// The text of a string record, whole (a string may hold NUL bytes).
std::string_view TextOf(const TavoValue& value, NativeTavo::Text& holder) {
  holder = value.sharedText();
  return holder.view();
}

// Remembers what a text was found to be. A repeated text in a stream is a reference to the
// same shared block, so the block's address finds the earlier answer without hashing or a
// tree walk; the bytes are still compared, so an address that now holds other text is never
// taken for the old one.
class TextCache {
 public:
  const std::uint32_t* Find(std::string_view text) const {
    const Slot& slot = slots_[Index(text.data())];
    if (slot.address == text.data() && slot.text.size() == text.size() &&
        std::memcmp(slot.text.data(), text.data(), text.size()) == 0)
      return &slot.value;
    return nullptr;
  }
  void Put(std::string_view text, std::uint32_t value) {
    Slot& slot = slots_[Index(text.data())];
    slot.address = text.data();
    slot.text.assign(text);
    slot.value = value;
  }

 private:
  struct Slot {
    const char* address = nullptr;
    std::string text;
    std::uint32_t value = 0;
  };
  static std::size_t Index(const char* p) {
    const auto v = reinterpret_cast<std::uintptr_t>(p);
    return ((v >> 4) ^ (v >> 12)) & (kSlots - 1);
  }
  static constexpr std::size_t kSlots = 256;
  std::array<Slot, kSlots> slots_;
};

// One report's record, from its first item to the next ".tlm.version" or the end. Only the
// counters a report touched are added into the aggregate at its end and reset afterwards:
// the same sums as adding the whole record, without walking four hundred zero counters for
// every report.
class ReportState {
 public:
  ReportState(const ApiNameMap& api, const MachineNames& machine, std::FILE* trace,
              UsageAggregate& aggregate)
      : api_(api), machine_(machine), trace_(trace), aggregate_(aggregate) {}

  // A report counts only once a user agent was seen; anything else of it is dropped.
  void End() {
    if (!key_.UserAgent.empty()) {
      // Consecutive reports of a stream nearly always share their key.
      if (!last_entry_ || !SameUsageKey(key_, last_key_)) {
        last_entry_ = &aggregate_.CountsFor(key_);
        last_key_ = key_;
      }
      UsageCounts& entry = *last_entry_;
      for (std::size_t v : {std::size_t{2}, std::size_t{3}})
        entry.qs[v] = AddCount(entry.qs[v], qs_[v]);
      for (std::uint8_t v : mvx_touched_) entry.mvx[v] = AddCount(entry.mvx[v], 1);
      for (std::uint8_t code : api_touched_)
        entry.api[code] = AddCount(entry.api[code], api_counts_[code]);
      if (!logs_touched_.empty()) {
        // Each message's counter in this entry is found once per file; map nodes stay put.
        std::vector<std::int32_t*>& counters = entry_logs_[&entry];
        if (counters.size() < messages_.size()) counters.resize(messages_.size(), nullptr);
        for (std::uint32_t index : logs_touched_) {
          std::int32_t*& counter = counters[index];
          if (!counter) counter = &entry.logs.try_emplace(messages_[index], 0).first->second;
          *counter = AddCount(*counter, log_counts_[index]);
        }
      }
      ++merged_;
    }
    key_.UserAgent.clear();
    key_.BrivoVersion.clear();
    key_.RenderMode.clear();
    key_.OS.clear();
    key_.OSType.clear();
    qs_ = {};
    for (std::uint8_t v : mvx_touched_) mvx_[v] = 0;
    mvx_touched_.clear();
    for (std::uint8_t code : api_touched_) api_counts_[code] = 0;
    api_touched_.clear();
    for (std::uint32_t index : logs_touched_) log_counts_[index] = 0;
    logs_touched_.clear();
  }

  void Apply(KeyKind kind, const TavoValue* value) {
    NativeTavo::Text holder;
    const bool text = value && value->isString();
    const bool integer = value && value->kind() == NativeTavo::kMarkerInteger;
    switch (kind) {
      case KeyKind::kUserAgent:
        key_.OS = machine_.os;
        key_.OSType = machine_.arch;
        if (text) key_.UserAgent.assign(TraceText(TextOf(*value, holder)));
        break;
      case KeyKind::kPlayerVersion:
        if (text) key_.BrivoVersion.assign(TraceText(TextOf(*value, holder)));
        break;
      case KeyKind::kRenderMode:
        if (text) key_.RenderMode.assign(TraceText(TextOf(*value, holder)));
        break;
      case KeyKind::kMvx:
        if (integer) {
          const std::int32_t v = TraceNumber(value->integer());
          if (v >= 1 && v <= kMaxMvxVersion && !mvx_[static_cast<std::size_t>(v)]) {
            mvx_[static_cast<std::size_t>(v)] = 1;
            mvx_touched_.push_back(static_cast<std::uint8_t>(v));
          }
        }
        break;
      case KeyKind::kQs:
        if (integer) {
          const std::int32_t v = TraceNumber(value->integer());
          if (v == 2 || v == 3) qs_[static_cast<std::size_t>(v)] = 1;
        }
        break;
      case KeyKind::kApi:
        if (text) CountApi(TraceText(TextOf(*value, holder)));
        break;
      case KeyKind::kLog:
        if (text) CountLog(TraceText(TextOf(*value, holder)));
        break;
      default:
        break;
    }
  }

  std::uint64_t merged() const { return merged_; }

 private:
  void CountApi(std::string_view name) {
    std::uint32_t code;
    if (const std::uint32_t* known = api_cache_.Find(name)) {
      code = *known;
    } else {
      code = static_cast<std::uint32_t>(api_.CodeOf(name).value_or(0));
      api_cache_.Put(name, code);
    }
    if (code == 0) return;  // not in the table
    if (api_counts_[code] == 0) api_touched_.push_back(static_cast<std::uint8_t>(code));
    api_counts_[code] = AddCount(api_counts_[code], 1);
  }

  void CountLog(std::string_view message) {
    std::uint32_t index;
    if (const std::uint32_t* known = log_cache_.Find(message)) {
      index = *known;
    } else {
      auto [it, added] =
          message_index_.try_emplace(std::string(message), static_cast<std::uint32_t>(messages_.size()));
      if (added) {
        messages_.push_back(it->first);
        log_counts_.push_back(0);
      }
      index = it->second;
      log_cache_.Put(message, index);
    }
    if (log_counts_[index] == 0) logs_touched_.push_back(index);
    log_counts_[index] = AddCount(log_counts_[index], 1);
  }

  std::string_view TraceText(std::string_view text) {
    if (trace_) std::fprintf(trace_, " %.*s\n", static_cast<int>(text.size()), text.data());
    return text;
  }
  std::int32_t TraceNumber(std::int32_t v) {
    if (trace_) std::fprintf(trace_, " %d\n", static_cast<int>(v));
    return v;
  }

  const ApiNameMap& api_;
  const MachineNames& machine_;
  std::FILE* trace_;
  UsageAggregate& aggregate_;
  std::uint64_t merged_ = 0;

  UsageKey key_;
  UsageKey last_key_;
  UsageCounts* last_entry_ = nullptr;  // map nodes stay put while the file is extracted
  std::array<std::int32_t, 4> qs_{};
  std::array<std::uint8_t, kMaxMvxVersion + 1> mvx_{};
  std::vector<std::uint8_t> mvx_touched_;
  // A count that wraps back to exactly 0 would be listed twice; 2^32 items do not fit in a file.
  std::array<std::int32_t, kApiCount + 1> api_counts_{};
  std::vector<std::uint8_t> api_touched_;
  std::vector<std::int32_t> log_counts_;
  std::vector<std::uint32_t> logs_touched_;

  // For the whole stream: the texts seen so far.
  TextCache api_cache_;
  TextCache log_cache_;
  std::unordered_map<std::string, std::uint32_t> message_index_;
  std::vector<std::string> messages_;
  std::unordered_map<const UsageCounts*, std::vector<std::int32_t*>> entry_logs_;
};

}  // namespace

ExtractionResult UsageReportExtractor::ExtractBytes(const std::uint8_t* data, std::size_t size,
                                                    UsageAggregate& aggregate) {
  ExtractionResult result;
  ReportState report(api_, machine_, trace_, aggregate);
  if (size != 0) {
    NativeTavo::StreamDecoder decoder(data, size);
    TavoValue value;
    bool stopped = false;
    while (!decoder.atEnd()) {
      const bool read = decoder.next(value);
      if (trace_) std::fputs("\n{\n", trace_);
      if (!read) {
        stopped = true;
        break;
      }
      ++result.values;
      auto* item = value.as<NativeTavo::NativeObject>();
      NativeTavo::NativeClassInfo* info = item ? item->classInfo() : nullptr;
      if (!info) {  // anything but an item at top level is skipped
        value.clear();
        if (trace_) std::fputs("}\n", trace_);
        continue;
      }
      if (info->sealedMemberCount() != 2) {
        stopped = true;
        break;
      }
      const TavoValue* key_value = item->sealedMemberValue(info->sealedMemberName(0));
      if (!key_value || !key_value->isString()) {
        stopped = true;
        break;
      }
      NativeTavo::Text key_holder;
      const std::string_view key = TextOf(*key_value, key_holder);
      if (trace_) std::fprintf(trace_, "%.*s:", static_cast<int>(key.size()), key.data());
      const KeyKind kind = Classify(key);
      if (kind == KeyKind::kVersion || kind == KeyKind::kIgnored) {
        if (trace_) std::fputs(" ignore\n", trace_);
        if (kind == KeyKind::kVersion) report.End();
      } else if (kind != KeyKind::kOther) {
        report.Apply(kind, item->sealedMemberValue(info->sealedMemberName(1)));
      }
      key_holder = NativeTavo::Text();
      value.clear();
      if (trace_) std::fputs("}\n", trace_);
    }
    // Records go before the decoder: decoded objects use its tables.
    value.clear();
    result.offset = decoder.offset();
    if (stopped) result.outcome = ExtractionOutcome::kStoppedEarly;
  }
  report.End();
  result.reports = report.merged();
  result.aggregate_has_entries = !aggregate.empty();
  return result;
}

ExtractionResult UsageReportExtractor::ExtractFile(SenderFileSystem& files,
                                                   const std::string& path,
                                                   UsageAggregate& aggregate) {
  ExtractionResult refused;
  refused.outcome = ExtractionOutcome::kRefused;
  refused.aggregate_has_entries = !aggregate.empty();

  OpenStatus status = OpenStatus::kFailed;
  auto reader = files.OpenRead(path, status);
  if (!reader) {
    if (status == OpenStatus::kBusy) refused.outcome = ExtractionOutcome::kBusy;
    return refused;
  }
  const std::optional<std::uint64_t> size = reader->Size();
  if (!size || *size > kMaxReportFileSize) return refused;

  // One spare zero byte after the data, as the decoder's input has always had.
  const auto wanted = static_cast<std::size_t>(*size);  // fits: at most kMaxReportFileSize
  std::vector<std::uint8_t> bytes(wanted + 1, 0);
  std::size_t filled = 0;
  while (filled < wanted) {
    const std::size_t n =
        reader->Read(reinterpret_cast<char*>(bytes.data()) + filled, wanted - filled);
    if (n == 0) break;
    filled += n;
  }
  if (filled < wanted || reader->Failed()) return refused;
  reader.reset();
  return ExtractBytes(bytes.data(), filled, aggregate);
}

}  // namespace brivo::feedback
