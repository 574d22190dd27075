// Encode/decode of a PushMessages holding 100 MsgData, in both forms, beside libprotobuf's
// DynamicMessage on the same bytes as a reference.
#include <benchmark/benchmark.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>

#include "protocol/runtime/codec.h"
#include "protocol/runtime/registry.h"
#include "protocol/sdkws/sdkws.h"

namespace {

namespace proto = pc::protocol;
using proto::sdkws::MsgData;
using proto::sdkws::PushMessages;

// Builds ten conversations of ten messages, keyed "s1|u0_u0_100" to "s1|u0_u9_100". The field
// values are fixed, so the encoded sizes stay comparable between runs; changing a string here
// shifts the byte rates.
PushMessages MakePush() {
  PushMessages push;
  for (int conv = 0; conv < 10; ++conv) {
    auto& pull = push.Msgs["s1|u0_u" + std::to_string(conv) + "_100"];
    // Msgs starts without a value, so the list has to be created before push_back goes through the
    // arrow operator below.
    pull.Msgs.emplace();
    for (int i = 0; i < 10; ++i) {
      MsgData m;
      m.SendID = "u" + std::to_string(conv);
      m.RecvID = "u0";
      m.ClientMsgID = "0123456789abcdef0123456789abcdef";
      // conv * 10 + i is distinct across the whole push: conversation 3, message 7 gives "srv-37".
      // TSeq and UiSeq, by contrast, restart at 1000 in each conversation.
      m.ServerMsgID = "srv-" + std::to_string(conv * 10 + i);
      m.SenderPlatformID = 4;
      m.SenderNickname = "Sender Name";
      m.SessionType = 100;
      m.MsgFrom = 100;
      m.ContentType = 101;
      m.Content = std::string(R"({"content":"hello there, this is a message of moderate length 😀"})");
      m.TSeq = 1000 + i;
      m.UiSeq = 1000 + i;
      m.SendTime = 1700000000000 + i;
      m.CreateTime = 1700000000000 + i;
      m.Status = 2;
      m.AttachedInfo = "null";
      m.SpaceId = "s1";
      pull.Msgs->push_back(std::move(m));
    }
  }
  return push;
}

// The function-local static is built on the first call and shared by reference afterwards, so
// later iterations of the encoders pay for encoding and not for filling the message.
const PushMessages& Push() {
  static const PushMessages p = MakePush();
  return p;
}
// These bytes are the input of the binary decoders and of the reference benchmarks, and their size
// also gives the byte rate of the binary encoder.
const std::string& Binary() {
  static const std::string b = *proto::Marshal(Push());
  return b;
}
const std::string& Json() {
  static const std::string j = *proto::MarshalJSON(Push());
  return j;
}

void BM_BinaryEncode(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(proto::Marshal(Push()));
  // An item is a whole push, so one item stands for 100 messages.
  st.SetItemsProcessed(st.iterations());
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(Binary().size()));
}
void BM_BinaryDecode(benchmark::State& st) {
  for (auto _ : st) {
    // A fresh target per iteration keeps the decode from merging into earlier contents; its
    // construction and destruction are part of the measured time.
    PushMessages p;
    benchmark::DoNotOptimize(proto::Unmarshal(Binary(), p));
  }
  st.SetItemsProcessed(st.iterations());
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(Binary().size()));
}
void BM_JsonEncode(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(proto::MarshalJSON(Push()));
  st.SetItemsProcessed(st.iterations());
  // The byte rate uses the JSON size, so compare JSON with binary by items per second, not by
  // bytes per second.
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(Json().size()));
}
void BM_JsonDecode(benchmark::State& st) {
  for (auto _ : st) {
    PushMessages p;
    benchmark::DoNotOptimize(proto::UnmarshalJSON(Json(), p));
  }
  st.SetItemsProcessed(st.iterations());
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(Json().size()));
}

struct Dynamic {
  google::protobuf::DescriptorPool pool;
  // Declared after pool because it holds the pool's address; reverse destruction then releases the
  // factory first.
  google::protobuf::DynamicMessageFactory factory{&pool};
  const google::protobuf::Message* prototype = nullptr;
  Dynamic() {
    for (const proto::FileMeta* f : proto::RegisteredFiles()) {
      google::protobuf::FileDescriptorProto fdp;
      fdp.ParseFromArray(f->raw_descriptor.data(), static_cast<int>(f->raw_descriptor.size()));
      // BuildFile resolves imports against files already in the pool, so RegisteredFiles has to
      // yield a file after the ones it imports.
      pool.BuildFile(fdp);
    }
    // The factory owns this prototype. Callers use New() to get a mutable message of their own and
    // must not delete the prototype.
    prototype = factory.GetPrototype(pool.FindMessageTypeByName("ombrix.sdkws.PushMessages"));
  }
};
Dynamic& Dyn() {
  static Dynamic d;
  return d;
}

void BM_ReferenceDynamicEncode(benchmark::State& st) {
  std::unique_ptr<google::protobuf::Message> m(Dyn().prototype->New());
  // Parsing happens once before the loop, which leaves serialization as the timed work.
  m->ParseFromString(Binary());
  for (auto _ : st) benchmark::DoNotOptimize(m->SerializeAsString());
  st.SetItemsProcessed(st.iterations());
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(Binary().size()));
}
void BM_ReferenceDynamicDecode(benchmark::State& st) {
  for (auto _ : st) {
    // Allocated inside the loop to match BM_BinaryDecode, which also starts from a new message
    // each time.
    std::unique_ptr<google::protobuf::Message> m(Dyn().prototype->New());
    benchmark::DoNotOptimize(m->ParseFromString(Binary()));
  }
  st.SetItemsProcessed(st.iterations());
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(Binary().size()));
}

BENCHMARK(BM_BinaryEncode);
BENCHMARK(BM_BinaryDecode);
BENCHMARK(BM_JsonEncode);
BENCHMARK(BM_JsonDecode);
BENCHMARK(BM_ReferenceDynamicEncode);
BENCHMARK(BM_ReferenceDynamicDecode);

}  // namespace
