/*
 * Replaces log texts that hold "://" with the form an installed mask function gives them. The mask
 * is a process-wide atomic pointer, loaded once per line; while it is null, lines pass through
 * untouched. One overload leaves the caller's fields alone and redirects the views to copies, the
 * other rewrites fields the caller owns.
 */
#include "vylog/address_mask.h"

#include <atomic>

namespace pc::vylog {
namespace {

constinit std::atomic<AddressMask> g_addressMask{nullptr};

bool HoldsAddressMark(std::string_view text) { return text.find("://") != std::string_view::npos; }

// A read-only look ahead, so that a JSON value without an address is not copied. Object keys are
// not examined, only values.
bool AnyTextHoldsAddress(const nlohmann::json& value) {
  if (value.is_string()) return HoldsAddressMark(value.get_ref<const std::string&>());
  if (!value.is_structured()) return false;
  for (const auto& inner : value) {
    if (AnyTextHoldsAddress(inner)) return true;
  }
  return false;
}

// Masks the texts of `value` at any depth; true when one changed.
bool MaskValue(nlohmann::json& value, AddressMask mask) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    std::string out;
    if (!HoldsAddressMark(text) || !mask(text, out)) return false;
    text = std::move(out);
    return true;
  }
  bool changed = false;
  if (value.is_structured()) {
    // The call stands left of `||` so that every element is visited; the other way round, masking
    // would stop after the first change.
    for (auto& inner : value) changed = MaskValue(inner, mask) || changed;
  }
  return changed;
}

}  // namespace

void SetAddressMask(AddressMask mask) { g_addressMask.store(mask, std::memory_order_release); }

void MaskedLine::clear() {
  texts.clear();
  values.clear();
  fields.clear();
}

// `kept` must be cleared between lines, since leftover fields would pass for this line's copy, and
// it must outlive the use of both views. Its deques keep earlier elements in place as they grow,
// so views already handed out stay valid.
void MaskLineAddresses(std::string_view& message, std::span<const Field>& fields, MaskedLine& kept) {
  const AddressMask mask = g_addressMask.load(std::memory_order_acquire);
  if (mask == nullptr) return;
  if (HoldsAddressMark(message)) {
    std::string out;
    if (mask(message, out)) message = kept.texts.emplace_back(std::move(out));
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldValue& v = fields[i].value;
    FieldValue masked;
    if (v.kind == FieldValue::Kind::Text && HoldsAddressMark(v.text)) {
      std::string out;
      if (!mask(v.text, out)) continue;
      masked = FieldValue::Text(kept.texts.emplace_back(std::move(out)));
    } else if (v.kind == FieldValue::Kind::Json && AnyTextHoldsAddress(*v.json)) {
      nlohmann::json copy = *v.json;
      if (!MaskValue(copy, mask)) continue;
      masked = FieldValue::Of(kept.values.emplace_back(std::move(copy)));
    } else {
      continue;
    }
    // The first change copies the views; the caller's own stay as they are.
    if (kept.fields.empty()) {
      kept.fields.assign(fields.begin(), fields.end());
      fields = kept.fields;
    }
    kept.fields[i].value = masked;
  }
}

void MaskLineAddresses(std::string_view& message, std::string& messageStore, Fields& fields) {
  const AddressMask mask = g_addressMask.load(std::memory_order_acquire);
  if (mask == nullptr) return;
  if (HoldsAddressMark(message) && mask(message, messageStore)) message = messageStore;
  for (auto& [key, value] : fields) MaskValue(value, mask);
}

}  // namespace pc::vylog
