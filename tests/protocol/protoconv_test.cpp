/*
 * Pipes JSON through the converter program at PROTOCONV_PATH and checks its output and exit
 * status, for a round trip through the binary form and for two inputs that must fail.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

// Runs a shell pipeline and returns its standard output and exit status.
std::pair<std::string, int> RunShell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {"", -1};
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int rc = pclose(p);
  return {out, WEXITSTATUS(rc)};
}

TEST(Protoconv, JsonToBinaryAndBack) {
  std::string tool = PROTOCONV_PATH;
  auto [json, rc] = RunShell("printf '%s' '{\"Msgs\":[{\"sendID\":\"u1\",\"tSeq\":9007199254740993}],\"isEnd\":true}' | " +
                        tool + " json2bin ombrix.sdkws.PullMsgs | " + tool + " bin2json ombrix.sdkws.PullMsgs");
  // A pipeline's status is that of its last command, here bin2json.
  EXPECT_EQ(rc, 0);
  // This is 2^53 + 1, which a double cannot hold; a detour through one would print
  // 9007199254740992.
  EXPECT_NE(json.find("\"tSeq\":9007199254740993"), std::string::npos) << json;
  EXPECT_NE(json.find("\"isEnd\":true,\"endSeq\":0}"), std::string::npos) << json;

  auto [out, bad] = RunShell("echo '{\"seqs\":\"1\"}' | " + tool + " json2json ombrix.sdkws.seqs 2>/dev/null");
  // Status 1 answers JSON that does not fit the type, status 2 a type name the tool does not know.
  EXPECT_EQ(bad, 1);
  auto [none, unknown] = RunShell("echo '{}' | " + tool + " json2json ombrix.sdkws.Nope 2>/dev/null");
  EXPECT_EQ(unknown, 2);
}

}  // namespace
