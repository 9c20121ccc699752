// Header blocks and structured values on arbitrary bytes: the block is read
// with a delimiter line as its stop, every field's value is unfolded and
// parsed into its token and parameters. Every view lies inside the input,
// every offset within it, unfolding never grows a value, a plain parameter
// is never longer than its field, and an extended one (percent escapes
// decoded) never longer either.
#include <cstdint>
#include <string>
#include <string_view>

#include "mime/header_fields.h"

namespace {

struct DashStop : korv::mime::LineStop {
  bool Stops(std::string_view line) const override { return line == "--b" || line == "--b--"; }
};

bool Inside(std::string_view view, std::string_view text) {
  return view.data() >= text.data() && view.data() + view.size() <= text.data() + text.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const DashStop stop;
  const korv::mime::HeaderBlock block(text, 0, &stop);
  if (block.End() > size || (block.HasBody() && block.BodyStart() > size)) __builtin_trap();
  if (block.Fields().size() > korv::mime::HeaderBlock::kMaxFields) __builtin_trap();
  for (const auto& d : block.Defects())
    if (d.offset > size) __builtin_trap();
  for (const auto& field : block.Fields()) {
    if (!Inside(field.name, text) || !Inside(field.rawValue, text) || field.offset >= size) __builtin_trap();
    if (field.name.empty()) __builtin_trap();
    const std::string unfolded = korv::mime::Unfold(field.rawValue);
    if (unfolded.size() > field.rawValue.size()) __builtin_trap();
    if (unfolded.find_first_of("\r\n") != std::string::npos) __builtin_trap();
    const korv::mime::StructuredValue value(unfolded);
    if (value.Token().size() > unfolded.size()) __builtin_trap();
    for (const auto& d : value.Defects())
      if (d.offset > unfolded.size()) __builtin_trap();
    for (const auto& p : value.Parameters()) {
      if (p.value.size() > unfolded.size()) __builtin_trap();
      if (!p.extended && !p.charset.empty()) __builtin_trap();
    }
  }
  // The same bytes as one structured value, continuations and all.
  const korv::mime::StructuredValue whole(text);
  for (const auto& p : whole.Parameters())
    if (p.value.size() > size) __builtin_trap();
  return 0;
}
