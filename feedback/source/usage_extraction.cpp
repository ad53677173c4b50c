#include "feedback/source/usage_extraction.h"

#include <string_view>
#include <vector>

#include "feedback/tavo/tavo.h"

namespace brivo::feedback {
namespace {

using NativeTavo::TavoValue;
using namespace std::string_view_literals;

constexpr std::string_view kVersionKey = ".tlm.version"sv;
constexpr std::string_view kMetaKey = ".tlm.meta"sv;
constexpr std::string_view kDateKey = ".tlm.date"sv;
constexpr std::string_view kUserAgentKey = ".analytics.useragent"sv;
constexpr std::string_view kPlayerVersionKey = ".analytics.player.version"sv;
constexpr std::string_view kRenderModeKey = ".analytics.wmode"sv;
constexpr std::string_view kMvxKey = ".analytics.mvx.version"sv;
constexpr std::string_view kQsKey = ".analytics.qs.version"sv;
constexpr std::string_view kApiKey = ".analytics.api"sv;
constexpr std::string_view kLogKey = ".analytics.log"sv;

// The text of a string record, whole (a string may hold NUL bytes).
std::string_view TextOf(const TavoValue& value, NativeTavo::Text& holder) {
  holder = value.sharedText();
  return holder.view();
}

// One report's record, from its first item to the next ".tlm.version" or the end.
class ReportState {
 public:
  ReportState(const ApiNameMap& api, const MachineNames& machine, std::FILE* trace,
              UsageAggregate& aggregate)
      : api_(api), machine_(machine), trace_(trace), aggregate_(aggregate) {}

  // A report counts only once a user agent was seen; anything else of it is dropped.
  void End() {
    if (!key_.UserAgent.empty()) {
      aggregate_.Merge(key_, counts_);
      ++merged_;
    }
    key_ = UsageKey{};
    counts_ = UsageCounts{};
  }

  void Apply(std::string_view key, const TavoValue* value) {
    NativeTavo::Text holder;
    if (key == kUserAgentKey) {
      key_.OS = machine_.os;
      key_.OSType = machine_.arch;
      if (value && value->isString()) key_.UserAgent = TraceText(TextOf(*value, holder));
    } else if (key == kPlayerVersionKey) {
      if (value && value->isString()) key_.BrivoVersion = TraceText(TextOf(*value, holder));
    } else if (key == kRenderModeKey) {
      if (value && value->isString()) key_.RenderMode = TraceText(TextOf(*value, holder));
    } else if (key == kMvxKey) {
      if (value && value->kind() == NativeTavo::kMarkerInteger) {
        const std::int32_t v = TraceNumber(value->integer());
        if (v >= 1 && v <= kMaxMvxVersion) counts_.mvx[static_cast<std::size_t>(v)] = 1;
      }
    } else if (key == kQsKey) {
      if (value && value->kind() == NativeTavo::kMarkerInteger) {
        const std::int32_t v = TraceNumber(value->integer());
        if (v == 2 || v == 3) counts_.qs[static_cast<std::size_t>(v)] = 1;
      }
    } else if (key == kApiKey) {
      if (value && value->isString()) {
        if (auto code = api_.CodeOf(TraceText(TextOf(*value, holder)))) {
          auto& slot = counts_.api[static_cast<std::size_t>(*code)];
          slot = AddCount(slot, 1);
        }
      }
    } else if (key == kLogKey) {
      if (value && value->isString()) {
        std::string_view message = TraceText(TextOf(*value, holder));
        auto it = counts_.logs.find(message);
        if (it == counts_.logs.end()) {
          counts_.logs.emplace(std::string(message), 1);
        } else {
          it->second = AddCount(it->second, 1);
        }
      }
    }
  }

  std::uint64_t merged() const { return merged_; }

 private:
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
  UsageKey key_;
  UsageCounts counts_;
  std::uint64_t merged_ = 0;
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
      if (key == kVersionKey || key == kMetaKey || key == kDateKey) {
        if (trace_) std::fputs(" ignore\n", trace_);
        if (key == kVersionKey) report.End();
      } else {
        report.Apply(key, item->sealedMemberValue(info->sealedMemberName(1)));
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
