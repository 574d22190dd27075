// Build-time generator: reads a descriptor set written by protoc and emits, for one schema file,
// plain C++ record structs plus the field tables that drive the generic codecs.
//
//   protogen <descriptor_set> <file.proto> <out_dir> [--check=A,B] [--format=C]
//
// Output: <out_dir>/<stem>.pb.h and <out_dir>/<stem>.pb.cpp in namespace pc::protocol::<dir>,
// where <dir> is the directory of the schema file (sdkws/sdkws.proto -> pc::protocol::sdkws).
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace gp = google::protobuf;

namespace {

[[noreturn]] void Die(const std::string& msg) {
  std::cerr << "protogen: " << msg << "\n";
  std::exit(1);
}

std::string Cap(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

std::string DirOf(const std::string& path) {
  auto p = path.rfind('/');
  if (p == std::string::npos) Die("schema file must lie in a directory: " + path);
  return path.substr(0, p);
}

std::string StemOf(const std::string& path) {
  auto p = path.rfind('/');
  std::string f = path.substr(p + 1);
  auto d = f.rfind(".proto");
  return f.substr(0, d);
}

std::string NsOf(const gp::FileDescriptor* f) {
  std::string dir = DirOf(f->name());
  std::string ns;
  for (char c : dir) ns += (c == '/') ? std::string("::") : std::string(1, c);
  return "pc::protocol::" + ns;
}

std::string HeaderOf(const gp::FileDescriptor* f) {
  return "protocol/" + DirOf(f->name()) + "/" + StemOf(f->name()) + ".pb.h";
}

// C++ name of a record: capitalised, nested records joined with '_'.
std::string CppName(const gp::Descriptor* d) {
  if (d->containing_type()) return CppName(d->containing_type()) + "_" + Cap(d->name());
  return Cap(d->name());
}

std::string Qualified(const gp::Descriptor* d) { return "::" + NsOf(d->file()) + "::" + CppName(d); }

std::vector<std::string> SplitList(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ','))
    if (!item.empty()) out.push_back(item);
  return out;
}

const std::set<std::string> kReserved = {"Meta", "Descriptor", "Reset", "String", "Check", "Format", "unknownFields"};

std::string ScalarType(const gp::FieldDescriptor* f) {
  switch (f->type()) {
    case gp::FieldDescriptor::TYPE_DOUBLE: return "double";
    case gp::FieldDescriptor::TYPE_FLOAT: return "float";
    case gp::FieldDescriptor::TYPE_INT64: return "int64_t";
    case gp::FieldDescriptor::TYPE_UINT64: return "uint64_t";
    case gp::FieldDescriptor::TYPE_INT32: return "int32_t";
    case gp::FieldDescriptor::TYPE_UINT32: return "uint32_t";
    case gp::FieldDescriptor::TYPE_BOOL: return "bool";
    case gp::FieldDescriptor::TYPE_STRING: return "std::string";
    case gp::FieldDescriptor::TYPE_BYTES: return "std::string";
    case gp::FieldDescriptor::TYPE_ENUM: return "int32_t";
    case gp::FieldDescriptor::TYPE_MESSAGE: return Qualified(f->message_type());
    default:
      Die("field " + f->full_name() + ": type " + f->type_name() +
          " is not supported (use int32/int64/uint32/uint64/bool/string/bytes/double/float/enum/message)");
  }
}

std::string KindOf(const gp::FieldDescriptor* f) {
  switch (f->type()) {
    case gp::FieldDescriptor::TYPE_DOUBLE: return "kDouble";
    case gp::FieldDescriptor::TYPE_FLOAT: return "kFloat";
    case gp::FieldDescriptor::TYPE_INT64: return "kInt64";
    case gp::FieldDescriptor::TYPE_UINT64: return "kUInt64";
    case gp::FieldDescriptor::TYPE_INT32: return "kInt32";
    case gp::FieldDescriptor::TYPE_UINT32: return "kUInt32";
    case gp::FieldDescriptor::TYPE_BOOL: return "kBool";
    case gp::FieldDescriptor::TYPE_STRING: return "kString";
    case gp::FieldDescriptor::TYPE_BYTES: return "kBytes";
    case gp::FieldDescriptor::TYPE_ENUM: return "kEnum";
    case gp::FieldDescriptor::TYPE_MESSAGE: return "kMessage";
    default: ScalarType(f);
  }
  return "";
}

struct FieldPlan {
  const gp::FieldDescriptor* fd;
  std::string member;
  std::string getter;
  std::string type;       // member type
  std::string kind;       // value kind
  std::string enum_meta;  // qualified enum meta function, or empty
  enum Shape { kScalar, kOptional, kBytes, kList, kBox, kMap } shape;
  std::string elem;  // element / value type
};

struct RecordPlan {
  const gp::Descriptor* d;
  std::string name;
  std::vector<int> path;
  std::vector<FieldPlan> fields;
  std::string wrapper = "kNone";
  bool check = false;
  bool format = false;
  bool map_entry = false;  // the entry record of a map field: registered, not among the declared records
};

std::string EnumMetaName(const gp::EnumDescriptor* e) {
  if (e->containing_type()) Die("nested enums are not supported: " + e->full_name());
  return "::" + NsOf(e->file()) + "::" + Cap(e->name()) + "Meta";
}

// `presence`: the field is written whenever set, even to zero, as the key and value of a map
// entry record are.
FieldPlan PlanField(const gp::FieldDescriptor* f, const std::string& record_name, bool presence) {
  FieldPlan p{};
  p.fd = f;
  if (f->real_containing_oneof()) Die("one-of fields are not supported: " + f->full_name());
  p.member = Cap(f->name());
  if (p.member == record_name || kReserved.count(p.member)) p.member += "_";
  p.getter = "Get" + Cap(f->name());
  if (f->is_map()) {
    const gp::FieldDescriptor* k = f->message_type()->map_key();
    const gp::FieldDescriptor* v = f->message_type()->map_value();
    if (k->type() != gp::FieldDescriptor::TYPE_STRING) Die("only text map keys are supported: " + f->full_name());
    if (v->type() == gp::FieldDescriptor::TYPE_BYTES) Die("map values of bytes are not supported: " + f->full_name());
    p.shape = FieldPlan::kMap;
    p.elem = ScalarType(v);
    p.kind = KindOf(v);
    if (v->type() == gp::FieldDescriptor::TYPE_ENUM) p.enum_meta = EnumMetaName(v->enum_type());
    p.type = "std::map<std::string, " + p.elem + ">";
    return p;
  }
  p.elem = ScalarType(f);
  p.kind = KindOf(f);
  if (f->type() == gp::FieldDescriptor::TYPE_ENUM) p.enum_meta = EnumMetaName(f->enum_type());
  if (f->is_repeated()) {
    p.shape = FieldPlan::kList;
    p.type = "::pc::protocol::Maybe<std::vector<" + p.elem + ">>";
  } else if (f->type() == gp::FieldDescriptor::TYPE_MESSAGE) {
    p.shape = FieldPlan::kBox;
    p.type = "::pc::protocol::Box<" + p.elem + ">";
  } else if (f->type() == gp::FieldDescriptor::TYPE_BYTES) {
    if (f->has_optional_keyword()) Die("optional bytes is not supported: " + f->full_name());
    p.shape = FieldPlan::kBytes;
    p.type = "::pc::protocol::Maybe<std::string>";
  } else if (f->has_optional_keyword() || presence) {
    p.shape = FieldPlan::kOptional;
    p.type = "::pc::protocol::Maybe<" + p.elem + ">";
  } else {
    p.shape = FieldPlan::kScalar;
    p.type = p.elem;
  }
  return p;
}

const std::map<std::string, std::string> kWrappers = {
    {"DoubleValue", "kDouble"}, {"FloatValue", "kFloat"}, {"Int64Value", "kInt64"},
    {"UInt64Value", "kUInt64"}, {"Int32Value", "kInt32"}, {"UInt32Value", "kUInt32"},
    {"BoolValue", "kBool"},     {"StringValue", "kString"}, {"BytesValue", "kBytes"}};

void Collect(const gp::Descriptor* d, std::vector<int> path, std::vector<RecordPlan>& out) {
  if (d->enum_type_count()) Die("nested enums are not supported: " + d->full_name());
  RecordPlan r;
  r.d = d;
  r.name = CppName(d);
  r.path = path;
  r.map_entry = d->options().map_entry();
  for (int i = 0; i < d->field_count(); ++i) r.fields.push_back(PlanField(d->field(i), r.name, r.map_entry));
  if (d->file()->package() == "ombrix.protobuf" && !d->containing_type()) {
    auto it = kWrappers.find(d->name());
    if (it != kWrappers.end()) r.wrapper = it->second;
  }
  out.push_back(std::move(r));
  for (int i = 0; i < d->nested_type_count(); ++i) {
    auto p = path;
    p.push_back(i);
    Collect(d->nested_type(i), p, out);
  }
}

// Records whose lists or maps hold another record of this file come after that record.
std::vector<const RecordPlan*> Order(const std::vector<RecordPlan>& recs) {
  std::map<const gp::Descriptor*, const RecordPlan*> by;
  for (const auto& r : recs) by[r.d] = &r;
  std::vector<const RecordPlan*> out;
  std::map<const RecordPlan*, int> state;
  std::function<void(const RecordPlan*)> visit = [&](const RecordPlan* r) {
    if (state[r] == 2) return;
    if (state[r] == 1) Die("records hold each other through lists or maps: " + r->d->full_name());
    state[r] = 1;
    for (const auto& f : r->fields) {
      if (f.shape != FieldPlan::kList && f.shape != FieldPlan::kMap) continue;
      const gp::Descriptor* t = nullptr;
      if (f.shape == FieldPlan::kMap) {
        auto v = f.fd->message_type()->map_value();
        if (v->type() == gp::FieldDescriptor::TYPE_MESSAGE) t = v->message_type();
      } else if (f.fd->type() == gp::FieldDescriptor::TYPE_MESSAGE) {
        t = f.fd->message_type();
      }
      if (t && by.count(t)) visit(by[t]);
    }
    state[r] = 2;
    out.push_back(r);
  };
  for (const auto& r : recs) visit(&r);
  return out;
}

std::string Getter(const FieldPlan& f) {
  switch (f.shape) {
    case FieldPlan::kScalar:
      if (f.elem == "std::string") return "const std::string& " + f.getter + "() const { return " + f.member + "; }";
      return f.elem + " " + f.getter + "() const { return " + f.member + "; }";
    case FieldPlan::kOptional:
      return f.elem + " " + f.getter + "() const { return " + f.member + ".value_or(" + f.elem + "{}); }";
    case FieldPlan::kBytes:
      return "const std::string& " + f.getter + "() const { return " + f.member + " ? *" + f.member +
             " : ::pc::protocol::EmptyBytes(); }";
    case FieldPlan::kList:
      return "const std::vector<" + f.elem + ">& " + f.getter + "() const { return " + f.member + " ? *" +
             f.member + " : ::pc::protocol::EmptyList<" + f.elem + ">(); }";
    case FieldPlan::kBox:
    case FieldPlan::kMap: return "const " + f.type + "& " + f.getter + "() const { return " + f.member + "; }";
  }
  return "";
}

std::string CString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string IntList(const std::vector<int>& p) {
  std::string s;
  for (size_t i = 0; i < p.size(); ++i) s += (i ? ", " : "") + std::to_string(p[i]);
  return s;
}

// Indices of the fields in ascending number order (declaration order may differ).
std::vector<int> ByNumber(const RecordPlan& r) {
  std::vector<int> idx(r.fields.size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<int>(i);
  std::sort(idx.begin(), idx.end(), [&](int a, int b) { return r.fields[a].fd->number() < r.fields[b].fd->number(); });
  return idx;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) Die("usage: protogen <descriptor_set> <file.proto> <out_dir> [--check=A,B] [--format=C]");
  std::string set_path = argv[1], target = argv[2], out_dir = argv[3];
  std::set<std::string> checks, formats;
  for (int i = 4; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--check=", 0) == 0)
      for (auto& n : SplitList(a.substr(8))) checks.insert(n);
    else if (a.rfind("--format=", 0) == 0)
      for (auto& n : SplitList(a.substr(9))) formats.insert(n);
    else Die("unknown argument " + a);
  }

  gp::FileDescriptorSet set;
  {
    std::ifstream in(set_path, std::ios::binary);
    if (!in || !set.ParseFromIstream(&in)) Die("cannot read descriptor set " + set_path);
  }
  gp::DescriptorPool pool;
  const gp::FileDescriptorProto* target_proto = nullptr;
  for (const auto& fp : set.file()) {
    if (!pool.BuildFile(fp)) Die("cannot build " + fp.name());
    if (fp.name() == target) target_proto = &fp;
  }
  if (!target_proto) Die("descriptor set has no file " + target);
  const gp::FileDescriptor* file = pool.FindFileByName(target);
  if (file->syntax() != gp::FileDescriptor::SYNTAX_PROTO3) Die(target + " must use proto3");
  if (file->extension_count()) Die("extensions are not supported");

  std::vector<RecordPlan> recs;
  for (int i = 0; i < file->message_type_count(); ++i) Collect(file->message_type(i), {i}, recs);
  std::set<std::string> names;
  for (auto& r : recs) {
    if (!names.insert(r.name).second) Die("two records map to the C++ name " + r.name);
    r.check = checks.erase(r.d->name()) > 0;
    r.format = formats.erase(r.d->name()) > 0;
    std::set<std::string> members;
    for (const auto& f : r.fields)
      if (!members.insert(f.member).second || !members.insert(f.getter).second)
        Die("member names collide in " + r.d->full_name() + ": " + f.member);
  }
  if (!checks.empty() || !formats.empty()) Die("--check/--format name a record the file does not declare");

  const std::string ns = NsOf(file);
  const std::string stem = StemOf(target);
  std::ostringstream h, c;

  // ---- header ----
  h << "// Generated from " << target << " by protogen. Do not edit.\n#pragma once\n\n"
    << "#include <cstdint>\n#include <map>\n#include <optional>\n#include <string>\n#include <vector>\n\n"
    << "#include \"protocol/runtime/codec.h\"\n#include \"protocol/runtime/record.h\"\n";
  for (int i = 0; i < file->dependency_count(); ++i) h << "#include \"" << HeaderOf(file->dependency(i)) << "\"\n";
  h << "\nnamespace " << ns << " {\n\n";
  h << "// The schema file's registration record.\nconst ::pc::protocol::FileMeta* File();\n\n";
  for (int i = 0; i < file->enum_type_count(); ++i) {
    const auto* e = file->enum_type(i);
    h << "enum " << Cap(e->name()) << " : int32_t {\n";
    for (int j = 0; j < e->value_count(); ++j)
      h << "  " << e->value(j)->name() << " = " << e->value(j)->number() << ",\n";
    h << "};\nconst ::pc::protocol::EnumMeta& " << Cap(e->name()) << "Meta();\n\n";
  }
  for (const auto& r : recs) h << "struct " << r.name << ";\n";
  h << "\n";
  for (const RecordPlan* r : Order(recs)) {
    h << "// " << r->d->full_name() << "\nstruct " << r->name << " {\n";
    for (const auto& f : r->fields) h << "  " << f.type << " " << f.member << "{};\n";
    h << "  std::string unknownFields{};  // raw unknown fields, written again on encoding\n\n"
      << "  static const ::pc::protocol::MessageMeta& Meta();\n"
      << "  static ::pc::protocol::DescriptorRef Descriptor() { return ::pc::protocol::DescriptorOf(Meta()); }\n"
      << "  void Reset() { *this = " << r->name << "{}; }\n"
      << "  std::string String() const { return ::pc::protocol::TextOf(this, Meta()); }\n";
    if (r->check)
      h << "  static ::pc::errs::Error Check(const " << r->name << "* rec);\n"
        << "  ::pc::errs::Error Check() const { return Check(this); }\n";
    if (r->format) h << "  ::pc::protocol::FormatResult<" << r->name << "> Format() const;\n";
    for (const auto& f : r->fields) h << "  " << Getter(f) << "\n";
    h << "  bool operator==(const " << r->name << "&) const = default;\n};\n\n";
  }
  h << "}  // namespace " << ns << "\n";

  // ---- source ----
  std::string raw;
  target_proto->SerializeToString(&raw);
  c << "// Generated from " << target << " by protogen. Do not edit.\n"
    << "#include \"" << HeaderOf(file) << "\"\n\n"
    << "#include \"protocol/runtime/member_ops.h\"\n#include \"protocol/runtime/registry.h\"\n\n"
    << "namespace " << ns << " {\nnamespace {\n\n"
    << "namespace d = ::pc::protocol::detail;\nusing K = ::pc::protocol::Kind;\nusing W = ::pc::protocol::WrapperKind;\n\n"
    << "// Serialised FileDescriptorProto of " << target << ".\nconstexpr unsigned char kRawDescriptor[] = {";
  for (size_t i = 0; i < raw.size(); ++i) {
    if (i % 20 == 0) c << "\n   ";
    c << " " << static_cast<int>(static_cast<unsigned char>(raw[i])) << ",";
  }
  c << "\n};\n\n}  // namespace\n\n";
  for (int i = 0; i < file->enum_type_count(); ++i) {
    const auto* e = file->enum_type(i);
    c << "const ::pc::protocol::EnumMeta& " << Cap(e->name()) << "Meta() {\n"
      << "  static const ::pc::protocol::EnumMeta kMeta{" << CString(e->full_name()) << ", {";
    for (int j = 0; j < e->value_count(); ++j)
      c << (j ? ", " : "") << "{" << e->value(j)->number() << ", " << CString(e->value(j)->name()) << "}";
    c << "}, {" << i << "}, &File};\n  return kMeta;\n}\n\n";
  }
  // Tables are constants: no start-up work, no guard or destructor per record.
  for (const auto& r : recs) {
    c << "const ::pc::protocol::MessageMeta& " << r.name << "::Meta() {\n";
    if (!r.fields.empty()) {
      c << "  static constexpr ::pc::protocol::FieldInfo kFields[] = {\n";
      for (const auto& f : r.fields) {
        c << "      d::MakeField<&" << r.name << "::" << f.member << ">(" << f.fd->number() << ", "
          << CString(f.fd->name()) << ", K::" << f.kind;
        if (!f.enum_meta.empty()) c << ", +[]() { return &" << f.enum_meta << "(); }";
        c << "),\n";
      }
      c << "  };\n  static constexpr uint16_t kByNumber[] = {" << IntList(ByNumber(r)) << "};\n";
    }
    c << "  static constexpr int kPath[] = {" << IntList(r.path) << "};\n"
      << "  static constexpr ::pc::protocol::MessageMeta kMeta{" << CString(r.d->full_name()) << ", "
      << (r.fields.empty() ? "{}, {}" : "kFields, kByNumber") << ", &d::UnknownOf<" << r.name << ">, &d::NewRecord<"
      << r.name << ">, &d::DeleteRecord<" << r.name << ">, &File, kPath, W::" << r.wrapper << "};\n"
      << "  return kMeta;\n}\n\n";
  }
  c << "const ::pc::protocol::FileMeta* File() {\n  static const ::pc::protocol::FileMeta kFile{\n"
    << "      " << CString(file->name()) << ",\n      " << CString(file->package()) << ",\n"
    << "      std::string_view(reinterpret_cast<const char*>(kRawDescriptor), sizeof kRawDescriptor),\n      {";
  for (int i = 0; i < file->dependency_count(); ++i)
    c << (i ? ", " : "") << "&::" << NsOf(file->dependency(i)) << "::File";
  auto meta_list = [&](bool entries) {
    c << "},\n      {";
    bool first = true;
    for (const auto& r : recs) {
      if (r.map_entry != entries) continue;
      c << (first ? "" : ", ") << "&d::MetaPtr<" << r.name << ">";
      first = false;
    }
  };
  meta_list(false);
  c << "},\n      {";
  for (int i = 0; i < file->enum_type_count(); ++i)
    c << (i ? ", " : "") << "+[]() { return &" << Cap(file->enum_type(i)->name()) << "Meta(); }";
  meta_list(true);
  c << "}};\n  return &kFile;\n}\n\n"
    << "namespace {\n// Registered once at load, after the files it imports.\n"
    << "[[maybe_unused]] const bool kRegistered = ::pc::protocol::RegisterFile(*File());\n}  // namespace\n\n"
    << "}  // namespace " << ns << "\n";

  auto write = [&](const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    if (!out) Die("cannot write " + path);
    out << text;
  };
  write(out_dir + "/" + stem + ".pb.h", h.str());
  write(out_dir + "/" + stem + ".pb.cpp", c.str());
  return 0;
}
