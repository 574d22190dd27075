// The project's JSON records: declare keys once (record.h), read and write with these two calls.
// See docs/json.md.
#pragma once

#include <string>
#include <string_view>

#include "tools/errs/errs.h"
#include "tools/jsonx/codec.h"
#include "tools/jsonx/doc.h"
#include "tools/jsonx/record.h"
#include "tools/jsonx/writer.h"

namespace pc::jsonx {

// Decodes `text` into `out`. A syntax failure leaves `out` untouched and is returned. Otherwise every
// key that fits is decoded, and the first type failure (if any) is returned. Keys absent from the
// text leave their fields as they were; `null` for the whole text or one field changes nothing.
template <class T>
errs::Error Read(std::string_view text, T& out) {
  Doc doc;
  if (auto err = doc.Parse(text)) return err;
  Ctx c;
  Codec<T>::Read(doc.root(), out, c);
  return c.first();
}

// Decodes a value of an already parsed document (for hand-written codecs).
template <class T>
bool ReadVal(Val v, T& out, Ctx& c) {
  return Codec<T>::Read(v, out, c);
}

// The compact JSON text of `v`.
template <class T>
std::string Write(const T& v) {
  Writer w;
  Codec<T>::Write(w, v);
  return w.Take();
}

template <class T>
void WriteVal(Writer& w, const T& v) {
  Codec<T>::Write(w, v);
}

}  // namespace pc::jsonx
