// protoconv {json2bin|bin2json|json2json} <full.message.name>
// Converts one record between the binary and the field-name JSON form, stdin to stdout.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "protocol/runtime/codec.h"
#include "protocol/runtime/registry.h"

namespace {

int Usage() {
  std::cerr << "usage: protoconv {json2bin|bin2json|json2json} <full.message.name>\n";
  return 2;
}

}  // namespace

// Exit code 2 means bad arguments or an unknown message, 1 a failed conversion, 0 success. Output
// is written only after encoding succeeds, so those failures leave stdout empty.
int main(int argc, char** argv) {
  if (argc != 3) return Usage();
  std::string mode = argv[1];
  if (mode != "json2bin" && mode != "bin2json" && mode != "json2json") return Usage();
  const pc::protocol::MessageMeta* meta = pc::protocol::FindMessage(argv[2]);
  if (!meta) {
    std::cerr << "protoconv: unknown message " << argv[2] << "\n";
    return 2;
  }
  // Reopened in binary mode because text mode can translate line endings on some platforms,
  // altering the record's bytes.
  std::freopen(nullptr, "rb", stdin);
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());

  // The record's type is known only at run time, so the deleter must come from the same meta that
  // created it.
  std::unique_ptr<void, void (*)(void*)> rec(meta->create(), meta->destroy);
  pc::errs::Error err = mode == "bin2json" ? pc::protocol::DecodeBinary(input, rec.get(), *meta)
                                           : pc::protocol::DecodeJson(input, rec.get(), *meta);
  if (err) {
    std::cerr << "protoconv: " << pc::errs::Text(err) << "\n";
    return 1;
  }
  // json2json decodes and encodes again, so its output is the encoder's form, not a copy of the
  // input.
  auto out = mode == "json2bin" ? pc::protocol::EncodeBinary(rec.get(), *meta)
                                : pc::protocol::EncodeJson(rec.get(), *meta);
  if (!out) {
    std::cerr << "protoconv: " << pc::errs::Text(out.error()) << "\n";
    return 1;
  }
  std::freopen(nullptr, "wb", stdout);
  std::fwrite(out->data(), 1, out->size(), stdout);
  // The newline is for JSON only; in binary output it would be an extra byte of the record.
  if (mode != "json2bin") std::fputc('\n', stdout);
  return 0;
}
