#include "tools/jsonx/tree_parse.h"

#include <string>

namespace pc::jsonx {
namespace {

// The library's tree builder with a level count: a container past the bound stops the reading
// at its opening bracket, so the deep rest of the text is never looked at.
template <class J>
class DepthBoundTreeBuilder : public nlohmann::detail::json_sax_dom_parser<J> {
  using Base = nlohmann::detail::json_sax_dom_parser<J>;

 public:
  DepthBoundTreeBuilder(J& out, size_t maxDepth) : Base(out, /*allow_exceptions=*/false), maxDepth_(maxDepth) {}

  bool start_object(std::size_t elements) { return Enter() && Base::start_object(elements); }
  bool end_object() { return Leave() && Base::end_object(); }
  bool start_array(std::size_t elements) { return Enter() && Base::start_array(elements); }
  bool end_array() { return Leave() && Base::end_array(); }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& ex) {
    why_ = ex.what();
    return Base::parse_error(position, token, ex);
  }

  const std::string& why() const { return why_; }

 private:
  bool Enter() {
    if (depth_ >= maxDepth_) {
      why_ = "json: exceeded max depth " + std::to_string(maxDepth_);
      return false;
    }
    ++depth_;
    return true;
  }
  bool Leave() {
    --depth_;
    return true;
  }

  size_t maxDepth_;
  size_t depth_ = 0;
  std::string why_;
};

}  // namespace

template <TreeJson J>
std::expected<J, errs::Error> ReadTree(std::string_view text, size_t maxDepth) {
  J out;
  DepthBoundTreeBuilder<J> builder(out, maxDepth);
  bool ok = false;
  try {
    ok = J::sax_parse(text.begin(), text.end(), &builder) && !builder.is_errored();
  } catch (const std::exception& e) {
    return std::unexpected(errs::New(e.what()));  // the library's own; none are asked for
  }
  if (!ok) return std::unexpected(errs::New(builder.why().empty() ? std::string("json: invalid text") : builder.why()));
  return out;
}

template std::expected<nlohmann::json, errs::Error> ReadTree<nlohmann::json>(std::string_view, size_t);
template std::expected<nlohmann::ordered_json, errs::Error> ReadTree<nlohmann::ordered_json>(std::string_view,
                                                                                             size_t);

}  // namespace pc::jsonx
