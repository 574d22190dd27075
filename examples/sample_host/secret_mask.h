// What the sample host prints never shows a secret: members named like credentials are masked at
// any depth (also inside JSON held in a text member, as envelopes carry their data), and every
// text registered as a secret is replaced wherever it appears.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace sample_host {

class SecretMask {
 public:
  // Adds a text that must never be printed (ignored when empty).
  void Add(const std::string& secret);
  // The text with credential members of any JSON in it masked and every secret replaced by "***";
  // line breaks become spaces so that one print stays one line.
  std::string Apply(const std::string& text);

 private:
  std::mutex mu_;
  std::vector<std::string> secrets_;
};

}  // namespace sample_host
