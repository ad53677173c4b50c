/*
 * Keeps the fixed list of platform API class names a player may report, and turns a name into its
 * numeric code, which is the name's 1-based place in the list. ApiClassNames hands out one
 * function-local table of string literals. ApiNameMap's constructor walks that table once and
 * indexes each name by its code, and CodeOf then answers lookups from the map alone. The map's
 * keys are views into the table's literals, which live for the whole program, so the keys stay
 * valid for as long as the map exists.
 */
#include "feedback/core/api_class_names.h"

namespace brivo::feedback {

// A constexpr function-local static, so the table is fixed at compile time and every call returns
// the same array. Codes follow from position alone: a new name goes at the end, with kApiCount
// raised to match, because an inserted name would shift every later code; listing more names than
// kApiCount does not compile.
const std::array<std::string_view, kApiCount>& ApiClassNames() {
  // Order matters: the position is the code that travels in aggregate files and requests.
  static constexpr std::array<std::string_view, kApiCount> kNames = {
      "brivo.accessibility::Accessibility",  // 1
      "brivo.desktop::Clipboard",  // 2
      "brivo.desktop::ClipboardFormats",  // 3
      "brivo.display::Bitmap",  // 4
      "brivo.display::BitmapData",  // 5
      "brivo.display::BlendMode",  // 6
      "brivo.display::CapsStyle",  // 7
      "brivo.display::GradientType",  // 8
      "brivo.display::Graphics",  // 9
      "brivo.display::GraphicsGradientFill",  // 10
      "brivo.display::GraphicsPath",  // 11
      "brivo.display::GraphicsSolidFill",  // 12
      "brivo.display::GraphicsStroke",  // 13
      "brivo.display::InterpolationMethod",  // 14
      "brivo.display::JointStyle",  // 15
      "brivo.display::LineScaleMode",  // 16
      "brivo.display::Loader",  // 17
      "brivo.display::MovieClip",  // 18
      "brivo.display::PixelSnapping",  // 19
      "brivo.display::Scene",  // 20
      "brivo.display::Shader",  // 21
      "brivo.display::Shape",  // 22
      "brivo.display::SpreadMethod",  // 23
      "brivo.display::Stage3D",  // 24
      "brivo.display::StageDisplayState",  // 25
      "brivo.display::StageQuality",  // 26
      "brivo.display::StageScaleMode",  // 27
      "brivo.display::TriangleCulling",  // 28
      "brivo.display3D::Context3D",  // 29
      "brivo.display3D::Context3DBlendFactor",  // 30
      "brivo.display3D::Context3DClearMask",  // 31
      "brivo.display3D::Context3DCompareMode",  // 32
      "brivo.display3D::Context3DProgramType",  // 33
      "brivo.display3D::Context3DRenderMode",  // 34
      "brivo.display3D::Context3DTextureFormat",  // 35
      "brivo.display3D::Context3DTriangleFace",  // 36
      "brivo.display3D::Context3DVertexBufferFormat",  // 37
      "brivo.display3D::IndexBuffer3D",  // 38
      "brivo.display3D::Program3D",  // 39
      "brivo.display3D.textures::CubeTexture",  // 40
      "brivo.display3D.textures::Texture",  // 41
      "brivo.display3D::VertexBuffer3D",  // 42
      "brivo.events::ActivityEvent",  // 43
      "brivo.events::ContextMenuEvent",  // 44
      "brivo.events::DataEvent",  // 45
      "brivo.events::EventPhase",  // 46
      "brivo.events::FullScreenEvent",  // 47
      "brivo.events::HTTPStatusEvent",  // 48
      "brivo.events::PressAndTapGestureEvent",  // 49
      "brivo.events::SampleDataEvent",  // 50
      "brivo.events::SoftKeyboardEvent",  // 51
      "brivo.events::SoftKeyboardTrigger",  // 52
      "brivo.events::SyncEvent",  // 53
      "brivo.events::TransformGestureEvent",  // 54
      "brivo.external::ExternalInterface",  // 55
      "brivo.filters::BevelFilter",  // 56
      "brivo.filters::BitmapFilterQuality",  // 57
      "brivo.filters::BlurFilter",  // 58
      "brivo.filters::ColorMatrixFilter",  // 59
      "brivo.filters::ConvolutionFilter",  // 60
      "brivo.filters::DisplacementMapFilter",  // 61
      "brivo.filters::DropShadowFilter",  // 62
      "brivo.filters::GlowFilter",  // 63
      "brivo.filters::GradientBevelFilter",  // 64
      "brivo.filters::GradientGlowFilter",  // 65
      "brivo.filters::ShaderFilter",  // 66
      "brivo.geom::ColorTransform",  // 67
      "brivo.geom::Matrix3D",  // 68
      "brivo.geom::Orientation3D",  // 69
      "brivo.geom::PerspectiveProjection",  // 70
      "brivo.geom::Point",  // 71
      "brivo.geom::Rectangle",  // 72
      "brivo.geom::Utils3D",  // 73
      "brivo.geom::Vector3D",  // 74
      "brivo.globalization::LocaleID",  // 75
      "brivo.media::Camera",  // 76
      "brivo.media::Microphone",  // 77
      "brivo.media::Sound",  // 78
      "brivo.media::SoundCodec",  // 79
      "brivo.media::SoundMixer",  // 80
      "brivo.media::Video",  // 81
      "brivo.net::LocalConnection",  // 82
      "brivo.net::NetConnection",  // 83
      "brivo.net::NetStream",  // 84
      "brivo.net::ObjectEncoding",  // 85
      "brivo.net::SecureSocket",  // 86
      "brivo.net::SharedObject",  // 87
      "brivo.net::Socket",  // 88
      "brivo.printing::PrintJob",  // 89
      "brivo.system::Capabilities",  // 90
      "brivo.system::ImageDecodingPolicy",  // 91
      "brivo.system::IME",  // 92
      "brivo.system::Security",  // 93
      "brivo.text::AntiAliasType",  // 94
      "brivo.text.engine::BreakOpportunity",  // 95
      "brivo.text.engine::CFFHinting",  // 96
      "brivo.text.engine::ContentElement",  // 97
      "brivo.text.engine::DigitCase",  // 98
      "brivo.text.engine::DigitWidth",  // 99
      "brivo.text.engine::EastAsianJustifier",  // 100
      "brivo.text.engine::ElementFormat",  // 101
      "brivo.text.engine::FontLookup",  // 102
      "brivo.text.engine::GraphicElement",  // 103
      "brivo.text.engine::GroupElement",  // 104
      "brivo.text.engine::JustificationStyle",  // 105
      "brivo.text.engine::Kerning",  // 106
      "brivo.text.engine::LigatureLevel",  // 107
      "brivo.text.engine::LineJustification",  // 108
      "brivo.text.engine::RenderingMode",  // 109
      "brivo.text.engine::SpaceJustifier",  // 110
      "brivo.text.engine::TabAlignment",  // 111
      "brivo.text.engine::TabStop",  // 112
      "brivo.text.engine::TextBaseline",  // 113
      "brivo.text.engine::TextBlock",  // 114
      "brivo.text.engine::TextElement",  // 115
      "brivo.text.engine::TextLine",  // 116
      "brivo.text.engine::TextLineCreationResult",  // 117
      "brivo.text.engine::TextLineValidity",  // 118
      "brivo.text.engine::TextRotation",  // 119
      "brivo.text.engine::TypographicCase",  // 120
      "brivo.text::Font",  // 121
      "brivo.text.ime::CompositionAttributeRange",  // 122
      "brivo.text::StaticText",  // 123
      "brivo.text::StyleSheet",  // 124
      "brivo.text::TextFieldAutoSize",  // 125
      "brivo.text::TextFormat",  // 126
      "brivo.text::TextFormatAlign",  // 127
      "brivo.text::TextInteractionMode",  // 128
      "brivo.text::TextLineMetrics",  // 129
      "brivo.text::TextSnapshot",  // 130
      "brivo.ui::ContextMenu",  // 131
      "brivo.ui::Multitouch",  // 132
      "brivo.utils::ByteArray",  // 133
      "brivo.utils::CompressionAlgorithm",  // 134
      "brivo.utils::Dictionary",  // 135
      "brivo.display::ColorCorrection",  // 136
      "brivo.display::ColorCorrectionSupport",  // 137
  };
  // The reference stays valid for the life of the program, which is what lets ApiNameMap keep
  // views into it.
  return kNames;
}

// Fills codes_ from the table in one pass; reserving the table's size up front spares rehashing
// while the names go in.
ApiNameMap::ApiNameMap() {
  const auto& names = ApiClassNames();
  codes_.reserve(names.size());
  // The code is the index plus one, so ApiClassNames()[code - 1] gives the name back; e.g. index
  // 3, brivo.display::Bitmap, gets code 4. If a name were listed twice, emplace would keep the
  // first code and ignore the later one.
  for (int i = 0; i < kApiCount; ++i) codes_.emplace(names[static_cast<std::size_t>(i)], i + 1);
}

// Hashes the view as given and compares bytes exactly, so a name that differs only in case or has
// extra spaces finds nothing; e.g. brivo.display::Bitmap gives 4, while brivo.display::bitmap
// gives nullopt.
std::optional<int> ApiNameMap::CodeOf(std::string_view name) const {
  auto it = codes_.find(name);
  // An unknown name is not an error here; the caller decides what to do with the empty result.
  if (it == codes_.end()) return std::nullopt;
  return it->second;
}

}  // namespace brivo::feedback
