// The binary form against the reference runtime: libprotobuf's DynamicMessage built from the
// very descriptors our records were generated from.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "protocol/prototest/prototest.pb.h"
#include "protocol/runtime/codec.h"
#include "protocol/runtime/registry.h"
#include "protocol/sdkws/sdkws.h"

namespace gp = google::protobuf;
namespace proto = pc::protocol;

namespace {

// Builds libprotobuf's view of the registered schemas, so that messages can be created by name
// with no generated classes. The factory holds a pointer to the pool, so the pool must stay
// declared first: it is then built earlier and destroyed later.
struct Reference {
  gp::DescriptorPool pool;
  gp::DynamicMessageFactory factory{&pool};

  Reference() {
    // The schema packages are linked whole (see CMakeLists.txt); the test schema is pulled in here.
    (void)proto::sdkws::File();
    (void)proto::prototest::File();
    // BuildFile fails when a file's imports are not in the pool yet, so this loop relies on
    // RegisteredFiles listing imported files before those that use them.
    for (const proto::FileMeta* f : proto::RegisteredFiles()) {
      gp::FileDescriptorProto fdp;
      EXPECT_TRUE(fdp.ParseFromArray(f->raw_descriptor.data(), static_cast<int>(f->raw_descriptor.size())));
      EXPECT_NE(pool.BuildFile(fdp), nullptr) << f->path;
    }
  }
  std::unique_ptr<gp::Message> New(std::string_view full_name) {
    const gp::Descriptor* d = pool.FindMessageTypeByName(std::string(full_name));
    EXPECT_NE(d, nullptr) << full_name;
    // The prototype belongs to the factory; New makes a separate, empty message that the caller
    // owns. It must not outlive the factory.
    return std::unique_ptr<gp::Message>(factory.GetPrototype(d)->New());
  }
};

// Built on the first call and then shared by the tests, so the pool is filled once.
Reference& Ref() {
  static Reference r;
  return r;
}

// Deterministic serialisation orders map entries by key, as our ordered maps do.
std::string Serialize(const gp::Message& m) {
  std::string out;
  gp::io::StringOutputStream sos(&out);
  gp::io::CodedOutputStream cos(&sos);
  // Without this the order of map entries is unspecified, and comparing bytes with our encoder
  // would fail at random.
  cos.SetSerializationDeterministic(true);
  m.SerializeToCodedStream(&cos);
  return out;
}

// Fills a message of whatever type with random values through reflection. Fill walks the fields
// and hands each one to SetOne or AddOne, which call Fill again for embedded messages. One
// generator feeds all the choices, so a seed names a whole message and a failure can be repeated
// from the seed in its output.
class Filler {
 public:
  explicit Filler(uint32_t seed) : rng_(seed) {}

  void Fill(gp::Message& m, int depth) {
    const gp::Descriptor* d = m.GetDescriptor();
    const gp::Reflection* r = m.GetReflection();
    for (int i = 0; i < d->field_count(); ++i) {
      const gp::FieldDescriptor* f = d->field(i);
      // Skips about a third of the fields, so that absent fields are tested along with present
      // ones.
      if (Pick(3) == 0) continue;
      // Maps must be tested first, since is_repeated is true for them as well and the plain list
      // branch would take them.
      if (f->is_map()) {
        int n = static_cast<int>(Pick(4));
        uint64_t base = Pick(6);
        for (int k = 0; k < n; ++k) {
          gp::Message* e = r->AddMessage(&m, f);
          // Keys are added in falling order, so sorted output cannot come from insertion order:
          // base 5 with three entries gives k8, k7, k6. They are distinct within a map. SetString
          // also means that map keys in the registered schemas must be strings.
          e->GetReflection()->SetString(e, f->message_type()->map_key(), "k" + std::to_string(base + 3 - k));
          SetOne(*e, f->message_type()->map_value(), depth);
        }
      } else if (f->is_repeated()) {
        int n = static_cast<int>(Pick(4));
        for (int k = 0; k < n; ++k) AddOne(m, f, depth);
      } else {
        SetOne(m, f, depth);
      }
    }
  }

 private:
  // Gives 0 to n - 1, so n must be at least 1; with 0 the upper limit would wrap to the largest
  // uint64_t.
  uint64_t Pick(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }
  int64_t AnyInt() {
    // Half of the draws come from this table, because raw 64-bit values would hardly ever hit the
    // edges: 127 and 128 sit either side of the step from one to two varint bytes, and the last
    // entry is 2^53 + 1, beyond what a double holds exactly.
    static const int64_t kEdges[] = {0, 1, -1, 127, 128, 300, INT32_MAX, INT32_MIN, INT64_MAX, INT64_MIN,
                                     9007199254740993LL};
    return Pick(2) ? kEdges[Pick(std::size(kEdges))] : static_cast<int64_t>(rng_());
  }
  std::string AnyText() {
    // Valid UTF-8 throughout, as protobuf strings require, with a line break, quotes and a
    // backslash that JSON has to escape.
    static const char* kTexts[] = {"", "a", "héllo", "日本語", "emoji 😀", "line\nbreak", "quote\"back\\slash"};
    return kTexts[Pick(std::size(kTexts))];
  }
  std::string AnyBytes() {
    // Zero to four bytes of arbitrary value, including zero bytes and sequences that are not
    // UTF-8.
    std::string s(Pick(5), '\0');
    for (auto& c : s) c = static_cast<char>(Pick(256));
    return s;
  }

  // Serves singular fields and map values. A plain field may be given its default here, in which
  // case the reference leaves it out of the bytes and our encoder must do the same.
  void SetOne(gp::Message& m, const gp::FieldDescriptor* f, int depth) {
    const gp::Reflection* r = m.GetReflection();
    switch (f->cpp_type()) {
      // The cast keeps the low 32 bits, so INT64_MAX becomes -1 and INT64_MIN becomes 0.
      case gp::FieldDescriptor::CPPTYPE_INT32: r->SetInt32(&m, f, static_cast<int32_t>(AnyInt())); break;
      case gp::FieldDescriptor::CPPTYPE_INT64: r->SetInt64(&m, f, AnyInt()); break;
      case gp::FieldDescriptor::CPPTYPE_UINT32: r->SetUInt32(&m, f, static_cast<uint32_t>(AnyInt())); break;
      case gp::FieldDescriptor::CPPTYPE_UINT64: r->SetUInt64(&m, f, static_cast<uint64_t>(AnyInt())); break;
      // Negative zero equals 0.0 in a comparison but has other bits, so it shows whether both
      // sides decide alike if a zero is written.
      case gp::FieldDescriptor::CPPTYPE_DOUBLE: r->SetDouble(&m, f, Pick(2) ? -0.0 : 1.5e300); break;
      case gp::FieldDescriptor::CPPTYPE_FLOAT: r->SetFloat(&m, f, Pick(2) ? 0.1f : -3.0f); break;
      case gp::FieldDescriptor::CPPTYPE_BOOL: r->SetBool(&m, f, Pick(2)); break;
      case gp::FieldDescriptor::CPPTYPE_ENUM: r->SetEnumValue(&m, f, static_cast<int>(Pick(3))); break;
      case gp::FieldDescriptor::CPPTYPE_STRING:
        // Strings and bytes share one C++ type; type() tells them apart, and arbitrary bytes must
        // not reach a string field.
        r->SetString(&m, f, f->type() == gp::FieldDescriptor::TYPE_BYTES ? AnyBytes() : AnyText());
        break;
      case gp::FieldDescriptor::CPPTYPE_MESSAGE: {
        // MutableMessage already marks the field as present, so it is written even if nothing is
        // put in it.
        gp::Message* sub = r->MutableMessage(&m, f);
        // Keeps types that contain themselves from growing without end. Fill runs at depths 0 to
        // 3, and a message below that stays empty but present.
        if (depth < 3) Fill(*sub, depth + 1);
        break;
      }
    }
  }
  // Lists need the Add calls, as reflection refuses the Set calls on a repeated field. Unlike a
  // plain singular field, an element equal to its default still has to be written, or the list
  // would get shorter.
  void AddOne(gp::Message& m, const gp::FieldDescriptor* f, int depth) {
    const gp::Reflection* r = m.GetReflection();
    switch (f->cpp_type()) {
      case gp::FieldDescriptor::CPPTYPE_INT32: r->AddInt32(&m, f, static_cast<int32_t>(AnyInt())); break;
      case gp::FieldDescriptor::CPPTYPE_INT64: r->AddInt64(&m, f, AnyInt()); break;
      case gp::FieldDescriptor::CPPTYPE_UINT32: r->AddUInt32(&m, f, static_cast<uint32_t>(AnyInt())); break;
      case gp::FieldDescriptor::CPPTYPE_UINT64: r->AddUInt64(&m, f, static_cast<uint64_t>(AnyInt())); break;
      case gp::FieldDescriptor::CPPTYPE_DOUBLE: r->AddDouble(&m, f, 2.25); break;
      case gp::FieldDescriptor::CPPTYPE_FLOAT: r->AddFloat(&m, f, 0.5f); break;
      case gp::FieldDescriptor::CPPTYPE_BOOL: r->AddBool(&m, f, Pick(2)); break;
      case gp::FieldDescriptor::CPPTYPE_ENUM: r->AddEnumValue(&m, f, static_cast<int>(Pick(3))); break;
      case gp::FieldDescriptor::CPPTYPE_STRING:
        r->AddString(&m, f, f->type() == gp::FieldDescriptor::TYPE_BYTES ? AnyBytes() : AnyText());
        break;
      case gp::FieldDescriptor::CPPTYPE_MESSAGE: {
        gp::Message* sub = r->AddMessage(&m, f);
        if (depth < 3) Fill(*sub, depth + 1);
        break;
      }
    }
  }

  // Each draw advances this state, so adding or reordering a Pick changes the values that follow
  // for the same seed.
  std::mt19937_64 rng_;
};

// Reference bytes -> our record -> our bytes must give the same bytes back, and the reference
// must read our bytes as an equal message.
void RoundTripAgainstReference(const proto::MessageMeta& meta, uint32_t seed) {
  auto ref = Ref().New(meta.full_name);
  Filler(seed).Fill(*ref, 0);
  std::string theirs = Serialize(*ref);

  void* rec = meta.create();
  // The record is an untyped pointer, so it has to be released by the destroy function of its own
  // meta. The guard does this also when an ASSERT leaves the function early.
  std::unique_ptr<void, void (*)(void*)> guard(rec, meta.destroy);
  auto err = proto::DecodeBinary(theirs, rec, meta);
  ASSERT_EQ(err, nullptr) << meta.full_name << ": " << pc::errs::Text(err);
  auto ours = proto::EncodeBinary(rec, meta);
  ASSERT_TRUE(ours.has_value()) << pc::errs::Text(ours.error());
  EXPECT_EQ(*ours, theirs) << meta.full_name << " seed " << seed;

  auto back = Ref().New(meta.full_name);
  ASSERT_TRUE(back->ParseFromString(*ours));
  EXPECT_TRUE(gp::util::MessageDifferencer::Equals(*ref, *back)) << meta.full_name;

  // The JSON form carries the same record through a round trip (the reference float/double
  // values are all finite here).
  auto json = proto::EncodeJson(rec, meta);
  ASSERT_TRUE(json.has_value()) << meta.full_name << ": " << pc::errs::Text(json.error());
  // Decoding into a fresh record ensures that a value lost in the JSON text cannot be hidden by
  // the one read from binary.
  void* again = meta.create();
  std::unique_ptr<void, void (*)(void*)> guard2(again, meta.destroy);
  ASSERT_EQ(proto::DecodeJson(*json, again, meta), nullptr) << *json;
  auto rebin = proto::EncodeBinary(again, meta);
  ASSERT_TRUE(rebin.has_value());
  EXPECT_EQ(*rebin, theirs) << meta.full_name << " via JSON " << *json;
}

TEST(ReferenceRuntime, EveryRecordTypeMatchesByteForByte) {
  (void)Ref();
  // The common records and every service schema take part.
  for (const char* path : {"wrapperspb/wrapperspb.proto", "sdkws/sdkws.proto", "msg/msg.proto", "group/group.proto",
                           "relation/relation.proto", "third/third.proto", "user/user.proto", "push/push.proto"})
    EXPECT_NE(proto::FindFile(path), nullptr) << path;
  // types counts both lists and entries the map entries alone, so the difference is the number of
  // declared records. The sums below come to 271 and 15; as lower limits they allow further
  // schemas to be registered.
  int types = 0, entries = 0;
  for (const proto::FileMeta* f : proto::RegisteredFiles()) {
    for (const auto* list : {&f->messages, &f->map_entries}) {
      for (auto mf : *list) {
        ++types;
        entries += list == &f->map_entries;
        // types has already been raised, so the first type runs with seeds 7920, 15839 and so on
        // up to 95029. As long as there are fewer than 7919 types, no two runs share a seed.
        for (uint32_t seed = 1; seed <= 12; ++seed) RoundTripAgainstReference(*mf(), seed * 7919 + types);
      }
    }
  }
  // Declared records: wrappers 9, sdkws 70, msg 47, group 62, relation 36, third 14, user 26,
  // push 4, test schema 3; map entries: sdkws 5, msg 6, group 1, test schema 3.
  EXPECT_GE(types - entries, 9 + 70 + 47 + 62 + 36 + 14 + 26 + 4 + 3);
  EXPECT_GE(entries, 5 + 6 + 1 + 3);
}

TEST(ReferenceRuntime, HandBuiltMessageDecodesInReference) {
  proto::sdkws::MsgData m;
  m.SendID = "u1";
  m.RecvID = "u2";
  m.SenderNickname = "Ann";
  m.ProviderId = "p";
  m.MsgKind = 1;
  m.SessionType = 101;
  m.ContentType = 101;
  m.Content = std::string("{\"content\":\"hi\"}");
  m.TSeq = -5;
  m.UiSeq = 9007199254740993LL;
  m.Options = {{"history", false}, {"unreadCount", true}};
  m.OfflinePushInfo.Mut();  // present but empty
  m.AtUserIDList = std::vector<std::string>{"a", ""};
  m.SpaceId = "main";
  auto ours = proto::Marshal(m);
  ASSERT_TRUE(ours.has_value());

  auto ref = Ref().New("ombrix.sdkws.MsgData");
  ASSERT_TRUE(ref->ParseFromString(*ours));
  // The reference has parsed our bytes and writes them anew, so equality covers field order, map
  // order and the omission of defaults.
  EXPECT_EQ(Serialize(*ref), *ours);
  const auto* d = ref->GetDescriptor();
  EXPECT_EQ(ref->GetReflection()->GetString(*ref, d->FindFieldByName("senderNickname")), "Ann");
  EXPECT_EQ(ref->GetReflection()->GetInt64(*ref, d->FindFieldByName("uiSeq")), 9007199254740993LL);
  // The empty record has no content to compare, so its presence is what has to survive.
  EXPECT_TRUE(ref->GetReflection()->HasField(*ref, d->FindFieldByName("offlinePushInfo")));

  proto::sdkws::MsgData back;
  ASSERT_EQ(proto::Unmarshal(Serialize(*ref), back), nullptr);
  EXPECT_EQ(back, m);
}

TEST(ReferenceRuntime, PresenceShapesMatchReference) {
  proto::prototest::Shapes s;
  s.SendMessage = false;               // optional bool holding false: written
  s.Wi32.Mut();                        // present wrapper holding 0: empty embedded record
  s.I32s = std::vector<int32_t>{};     // set but empty: absent in the binary form
  s.Raw = std::string();               // set but empty bytes: absent too
  s.Delete = 3;
  auto ours = proto::Marshal(s);
  ASSERT_TRUE(ours.has_value());

  auto ref = Ref().New("ombrix.prototest.Shapes");
  ASSERT_TRUE(ref->ParseFromString(*ours));
  // The reference writes neither an empty list nor an empty plain bytes field. Had our encoder
  // written one, it would vanish in this rewrite and the strings would differ.
  EXPECT_EQ(Serialize(*ref), *ours);
  const auto* d = ref->GetDescriptor();
  EXPECT_TRUE(ref->GetReflection()->HasField(*ref, d->FindFieldByName("sendMessage")));
  // The wrapped 0 is not written inside the wrapper, so the empty embedded record is the sole sign
  // that the field was set.
  EXPECT_TRUE(ref->GetReflection()->HasField(*ref, d->FindFieldByName("wi32")));
  EXPECT_EQ(ref->GetReflection()->FieldSize(*ref, d->FindFieldByName("i32s")), 0);
}

}  // namespace
