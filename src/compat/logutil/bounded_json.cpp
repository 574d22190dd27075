/*
 * Parses the whole text through nlohmann's event interface and builds a tree limited by a byte
 * budget, masking as it goes. key() picks the member to fill in the innermost open Frame, the
 * value event after it takes that place through Slot(), and Open() and Close() push and pop
 * frames. A container without a place is only counted in skip_ until it closes. A syntax error or
 * too much depth ends the parse with no tree returned.
 */
#include "compat/logutil/bounded_json.h"

#include <vector>

namespace pc::logutil {
namespace {

using json = nlohmann::json;

// Builds the bounded document from parser events. Values that cannot be reached are parsed (to
// validate the whole text) but not stored.
class BoundedBuilder final : public nlohmann::json_sax<json> {
 public:
  BoundedBuilder(size_t budget, int max_depth, const std::function<bool(std::string_view)>& mask_key,
                 std::string_view mask, const std::function<void(std::string&)>& mask_text)
      // Each array element takes at least 1 byte plus a comma, each member at least `"":0,`.
      : max_string_(budget + 1), max_elements_(budget + 1), max_members_(budget / 5 + 1),
        max_depth_(max_depth), mask_key_(mask_key), mask_(mask), mask_text_(mask_text) {}

  std::optional<json> Take() { return std::move(root_); }

  bool null() override { return Value(json(nullptr)); }
  bool boolean(bool v) override { return Value(json(v)); }
  bool number_integer(number_integer_t v) override { return Value(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return Value(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return Value(json(v)); }
  bool string(string_t& v) override {
    if (skip_ > 0 || !Reachable()) return Value(json());
    if (v.size() > max_string_) v.resize(max_string_);
    mask_text_(v);
    return Value(json(std::move(v)));
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return Open(json::object()); }
  bool start_array(std::size_t) override { return Open(json::array()); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }

  bool key(string_t& k) override {
    // While a dropped container is open, the top frame is still the kept one around it, so keys
    // seen inside must leave that frame alone.
    if (skip_ > 0) return true;
    Frame& f = stack_.back();
    f.target = nullptr;
    if (mask_key_(k)) {
      // The mask is stored at once, and `masked` makes Slot() refuse the value that follows: a
      // scalar is discarded, a container is skipped whole.
      f.target = &(*f.node)[k.size() > max_string_ ? k.substr(0, max_string_) : k];
      *f.target = std::string(mask_);
      f.masked = true;
      Trim(f);
      return true;
    }
    f.masked = false;
    if (k.size() > max_string_) k.resize(max_string_);
    mask_text_(k);
    auto& obj = f.node->get_ref<json::object_t&>();
    // With a budget of 10 an object keeps 10 / 5 + 1 = 3 members: after a, b and c, key d is
    // refused here, while aa is inserted and Trim() removes c. The target stays null for a refused
    // key, so its value is dropped too.
    if (obj.size() >= max_members_ && !obj.empty() && k > obj.rbegin()->first) return true;  // sorts too late
    f.target = &obj[k];
    Trim(f);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Frame {
    // Points into the parent container, and stays valid because the parent gets no new element or
    // member until this frame is popped.
    json* node;
    json* target = nullptr;  // the member being filled; null when skipped
    bool masked = false;
  };

  // Drops the member that sorts last once an object holds more than can be shown.
  void Trim(Frame& f) {
    auto& obj = f.node->get_ref<json::object_t&>();
    if (obj.size() <= max_members_) return;
    auto last = std::prev(obj.end());
    // A masked key is inserted without the order check, so it can be the very member removed here;
    // its pointer must be cleared before the erase.
    if (&last->second == f.target) f.target = nullptr;
    obj.erase(last);
  }

  // Where the next value goes, or null when it cannot appear in the output.
  json* Slot() {
    if (stack_.empty()) return root_ ? nullptr : &root_.emplace();
    Frame& f = stack_.back();
    if (f.node->is_object()) {
      json* t = f.masked ? nullptr : f.target;
      f.target = nullptr;
      return t;
    }
    auto& arr = f.node->get_ref<json::array_t&>();
    if (arr.size() >= max_elements_) return nullptr;
    return &arr.emplace_back();
  }
  bool Reachable() const {
    if (stack_.empty()) return true;
    const Frame& f = stack_.back();
    if (f.node->is_object()) return f.target && !f.masked;
    return f.node->size() < max_elements_;
  }

  bool Value(json v) {
    if (skip_ > 0) return true;
    if (json* slot = Slot()) *slot = std::move(v);
    return true;
  }
  bool Open(json empty) {
    // Dropped containers count too, so depth_ equals stack_.size() + skip_ between events; with a
    // limit of 2, `[[[` fails at the third bracket.
    if (++depth_ > max_depth_) return false;
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    json* slot = Slot();
    if (!slot) {
      skip_ = 1;
      return true;
    }
    *slot = std::move(empty);
    stack_.push_back(Frame{slot});
    return true;
  }
  bool Close() {
    --depth_;
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    stack_.pop_back();
    return true;
  }

  const size_t max_string_, max_elements_, max_members_;
  const int max_depth_;
  // Held by reference, so both callables must outlive the builder.
  const std::function<bool(std::string_view)>& mask_key_;
  const std::string_view mask_;
  const std::function<void(std::string&)>& mask_text_;
  std::optional<json> root_;
  std::vector<Frame> stack_;
  int depth_ = 0;
  int skip_ = 0;  // depth inside a container that is not kept
};

}  // namespace

std::optional<nlohmann::json> DecodeBounded(std::string_view text, size_t budget, int max_depth,
                                            const std::function<bool(std::string_view)>& mask_key,
                                            std::string_view mask,
                                            const std::function<void(std::string&)>& mask_text) {
  BoundedBuilder builder(budget, max_depth, mask_key, mask, mask_text);
  if (!json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
  return builder.Take();
}

}  // namespace pc::logutil
