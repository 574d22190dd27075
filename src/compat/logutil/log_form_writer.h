// Writing the log form of a JSON value straight from the values a caller holds, for records that
// were just encoded for an event and would otherwise be decoded again only to be logged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pc::logutil {

// Produces exactly what SanitizePayload gives the compact JSON text of the same values: sensitive
// members masked, strings (invalid UTF-8 read as U+FFFD) with their embedded pairs masked,
// compact, cut after 4096 bytes. The caller writes each object's members in ascending byte order
// of their keys, as the decoded form sorts them, each key once. Writing past the cut is ignored.
class LogFormWriter {
 public:
  void BeginArray();
  void EndArray();
  void BeginObject();
  void EndObject();
  void Key(std::string_view key);
  // A key its caller has already found neither sensitive nor holding an embedded pair or address,
  // within the cut: written as it stands when ASCII, else as Key writes it.
  void PlainKey(std::string_view key);
  void String(std::string_view value);
  void Int(int64_t value);
  void Uint(uint64_t value);
  void Bool(bool value);
  // A decoded value (objects keep their sorted keys).
  void Json(const nlohmann::json& value);
  // A value kept in insertion order: each object's members are written in key order.
  void Json(const nlohmann::ordered_json& value);

  // True once nothing more can reach the cut form: callers may stop writing.
  bool Full() const;
  std::string Take();

 private:
  // False when the value is dropped: past the cut, or standing in for a masked member.
  bool BeginValue();
  // False when the key is dropped (past the cut, or inside a dropped value); else its comma is out.
  bool BeginKey();

  struct Level {
    bool array;
    bool first;  // nothing written in it yet
  };
  std::string out_;
  std::vector<Level> levels_;  // the open containers that are written
  int skipped_ = 0;            // depth inside a container that is dropped
  bool masked_ = false;        // the member's value was written as the mask
};

}  // namespace pc::logutil
