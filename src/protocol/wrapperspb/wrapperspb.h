// The nine wrapper values: a field of one of these types carries an optional scalar (absent: no
// value given; present: given, also when zero). In the JSON form they are the bare value.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/wrapperspb/wrapperspb.pb.h"

namespace pc::protocol::wrapperspb {

// Location of the held value of a present wrapper, null for an absent one.
template <class W>
auto GetValuePtr(Box<W>& w) -> decltype(&w.get()->Value) {
  return w ? &w.get()->Value : nullptr;
}

inline Box<DoubleValue> Double(double v) {
  DoubleValue w;
  w.Value = v;
  return w;
}
inline Box<FloatValue> Float(float v) {
  FloatValue w;
  w.Value = v;
  return w;
}
inline Box<Int64Value> Int64(int64_t v) {
  Int64Value w;
  w.Value = v;
  return w;
}
inline Box<UInt64Value> UInt64(uint64_t v) {
  UInt64Value w;
  w.Value = v;
  return w;
}
inline Box<Int32Value> Int32(int32_t v) {
  Int32Value w;
  w.Value = v;
  return w;
}
inline Box<UInt32Value> UInt32(uint32_t v) {
  UInt32Value w;
  w.Value = v;
  return w;
}
inline Box<BoolValue> Bool(bool v) {
  BoolValue w;
  w.Value = v;
  return w;
}
inline Box<StringValue> String(std::string v) {
  StringValue w;
  w.Value = std::move(v);
  return w;
}
inline Box<BytesValue> Bytes(std::string v) {
  BytesValue w;
  w.Value = std::move(v);
  return w;
}

}  // namespace pc::protocol::wrapperspb
