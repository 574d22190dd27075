// A second, independent path to the expected ciphertexts: the openssl command-line tool, run on
// files in a scratch directory. Test inputs only (fixed test secrets).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace pc::testcli {

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

class OpensslCli {
 public:
  OpensslCli() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pc_openssl_XXXXXX").string();
    dir_ = mkdtemp(tmpl.data()) ? std::filesystem::path(tmpl) : std::filesystem::path();
  }
  ~OpensslCli() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  // `openssl <args> -in <input> -out <output>` (the input file as last argument when positional),
  // the output file's bytes.
  std::string Run(const std::string& args, std::string_view input, bool positional = false) {
    const auto in = dir_ / "in.bin";
    const auto out = dir_ / "out.bin";
    WriteFile(in, input);
    std::filesystem::remove(out);
    const std::string inArg = positional ? " '" + in.string() + "'" : "";
    const std::string cmd = "openssl " + args + (positional ? "" : " -in '" + in.string() + "'") + " -out '" +
                            out.string() + "'" + inArg + " 2>/dev/null";
    const int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc, 0) << "openssl " << args;
    return ReadFile(out);
  }

  std::string Sha256(std::string_view data) { return Run("dgst -sha256 -binary", data, true); }
  std::string Md5(std::string_view data) { return Run("dgst -md5 -binary", data, true); }
  // AES-256-CBC with PKCS#7 padding (the tool's default).
  std::string Aes256Cbc(std::string_view plain, std::string_view key, std::string_view iv) {
    return Run("enc -aes-256-cbc -K " + Hex(key) + " -iv " + Hex(iv), plain);
  }
  std::string Base64(std::string_view data) { return Run("base64 -A", data); }

 private:
  std::filesystem::path dir_;
};

}  // namespace pc::testcli
