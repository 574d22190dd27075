/*
 * Expands printf-style formats over typed arguments. SprintfAppend walks the format once: it
 * copies literal text, parses flags, width, precision and verb into a Spec, and takes the next
 * argument. A bare verb goes to AppendPlain first; whatever that declines goes to FormatOne, which
 * translates the Spec into an fmt pattern and runs it. Mistakes in the format become "%!" markers
 * in the output, and arguments left at the end are listed there too.
 */
#include "vylog/printf.h"

#include <charconv>

#include <fmt/format.h>

#include "tools/jsonx/utf8.h"
#include "vylog/formatter.h"

namespace pc::vylog {
namespace {

constexpr int kMaxWidth = 1 << 16;  // bounds padding that a hostile format could ask for

// One parsed directive. A width or precision of -1 means it was not given, which differs from 0:
// "%.0f" rounds to a whole number, while "%f" uses the default digits.
struct Spec {
  bool minus = false, plus = false, sharp = false, zero = false, space = false;
  int width = -1;
  int precision = -1;
  char verb = 0;
};

std::string_view TypeName(const FmtArg& a) {
  switch (a.kind()) {
    case FmtArg::Kind::Int: return "int";
    case FmtArg::Kind::Uint: return "uint";
    case FmtArg::Kind::Float: return "float64";
    case FmtArg::Kind::Bool: return "bool";
    case FmtArg::Kind::Str: return "string";
    case FmtArg::Kind::Nil: return "<nil>";
    case FmtArg::Kind::Err: return "error";
    case FmtArg::Kind::Other: return "value";
  }
  return "value";
}

// A bool is kept in the integer field, and the default branch serves the kinds whose text is in
// s().
std::string DefaultText(const FmtArg& a) {
  switch (a.kind()) {
    case FmtArg::Kind::Int: return fmt::format("{}", a.i());
    case FmtArg::Kind::Uint: return fmt::format("{}", a.u());
    case FmtArg::Kind::Float: return fmt::format("{}", a.f());
    case FmtArg::Kind::Bool: return a.i() ? "true" : "false";
    case FmtArg::Kind::Nil: return "<nil>";
    default: return std::string(a.s());
  }
}

template <class T>
void AppendArgDecimal(std::string& out, T v) {
  // The longest 64-bit decimal has 20 characters, sign included, so to_chars cannot run out of
  // room.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The verbs most lines use, without flags, width or precision, written straight into `out`; the
// same text as FormatOne. False when the verb or the argument needs the general path.
bool AppendPlain(std::string& out, char verb, const FmtArg& a) {
  using K = FmtArg::Kind;
  const bool text = a.kind() == K::Str || a.kind() == K::Err || a.kind() == K::Other;
  switch (verb) {
    case 'v':
      switch (a.kind()) {
        case K::Int: AppendArgDecimal(out, a.i()); return true;
        case K::Uint: AppendArgDecimal(out, a.u()); return true;
        case K::Float: fmt::format_to(std::back_inserter(out), "{}", a.f()); return true;
        case K::Bool: out += a.i() ? "true" : "false"; return true;
        case K::Nil: out += "<nil>"; return true;
        default: out += a.s(); return true;
      }
    case 's':
      // A refusal comes before anything is written, so the caller can append FormatOne's text to
      // the same string.
      if (!text) return false;
      out += a.s();
      return true;
    case 'd':
      if (a.kind() == K::Int) AppendArgDecimal(out, a.i());
      else if (a.kind() == K::Uint) AppendArgDecimal(out, a.u());
      else return false;
      return true;
    default: return false;
  }
}

// "%!d(string=abc)"
std::string BadVerb(char verb, const FmtArg& a) {
  // Nil has no value to show after a type name, so it gets the shorter form.
  if (a.kind() == FmtArg::Kind::Nil) return fmt::format("%!{}(<nil>)", verb);
  return fmt::format("%!{}({}={})", verb, TypeName(a), DefaultText(a));
}

// Builds the fmt pattern "{:<align><sign><#><0><width>.<precision><type>}" for the printf flags.
std::string FmtSpec(const Spec& s, char type, bool text, bool with_precision) {
  // "%-8.3s" becomes "{:<8.3}" and "%+08.2f" becomes "{:+08.2f}". Sign, '#' and '0' are written
  // for numbers only, so "%05s" pads with spaces.
  std::string pattern = "{:";
  // fmt aligns text to the left by default where printf aligns it to the right, so text without
  // '-' needs an explicit '>'. Numbers are right-aligned already.
  if (s.minus) pattern += '<';
  else if (text) pattern += '>';
  if (!text) {
    if (s.plus) pattern += '+';
    else if (s.space) pattern += ' ';
    if (s.sharp) pattern += '#';
    if (s.zero && !s.minus) pattern += '0';
  }
  if (s.width >= 0) pattern += std::to_string(s.width);
  // Integer callers pass false here, because fmt rejects a precision on an integer.
  if (with_precision && s.precision >= 0) pattern += '.' + std::to_string(s.precision);
  if (type) pattern += type;
  pattern += '}';
  return pattern;
}

template <class T>
std::string Run(const std::string& pattern, const T& value) {
  // The pattern is only known at run time, so fmt reports a bad combination by throwing; the value
  // then prints in its default form, without padding.
  try {
    return fmt::format(fmt::runtime(pattern), value);
  } catch (const std::exception&) {
    return fmt::format("{}", value);
  }
}

std::string PadText(const Spec& s, std::string_view text) {
  Spec t = s;
  return Run(FmtSpec(t, 0, true, true), text);
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Control bytes print as hex, such as \x01. Bytes from 0x80 up pass unchanged, which keeps
        // UTF-8 text readable.
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The UTF-8 text of a "%c" argument; what is no code point prints as U+FFFD.
std::string CodePointText(uint64_t cp) {
  // A negative integer arrives here converted to a huge unsigned value, so the upper bound catches
  // it as well.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = jsonx::utf8::kReplacement;
  std::string out;
  jsonx::utf8::Append(out, static_cast<char32_t>(cp));
  return out;
}

std::string FormatOne(const Spec& s, const FmtArg& a) {
  using K = FmtArg::Kind;
  const bool is_int = a.kind() == K::Int || a.kind() == K::Uint;
  // Reads the field that matches the kind, so an unsigned value above the signed range keeps its
  // value.
  auto integer = [&](char type) {
    const auto pattern = FmtSpec(s, type, false, false);
    return a.kind() == K::Int ? Run(pattern, a.i()) : Run(pattern, a.u());
  };
  switch (s.verb) {
    case 'v':
      if (a.kind() == K::Float) return Run(FmtSpec(s, 0, false, true), a.f());
      if (is_int) return integer('d');
      return PadText(s, DefaultText(a));
    case 's':
      if (a.kind() == K::Str || a.kind() == K::Err || a.kind() == K::Other) return PadText(s, a.s());
      return BadVerb(s.verb, a);
    case 'q':
      if (a.kind() == K::Str || a.kind() == K::Err) return PadText(s, Quote(a.s()));
      return BadVerb(s.verb, a);
    case 't':
      if (a.kind() == K::Bool) return PadText(s, a.i() ? "true" : "false");
      return BadVerb(s.verb, a);
    case 'd': return is_int ? integer('d') : BadVerb(s.verb, a);
    case 'o': return is_int ? integer('o') : BadVerb(s.verb, a);
    case 'b': return is_int ? integer('b') : BadVerb(s.verb, a);
    case 'c': return is_int ? PadText(s, CodePointText(a.kind() == K::Int ? static_cast<uint64_t>(a.i()) : a.u()))
                            : BadVerb(s.verb, a);
    case 'x':
    case 'X':
      if (is_int) return integer(s.verb);
      if (a.kind() == K::Str) {
        std::string hex;
        // Two digits per byte: "Az" gives 417a with 'x' and 417A with 'X'.
        for (unsigned char c : a.s()) hex += s.verb == 'x' ? fmt::format("{:02x}", c) : fmt::format("{:02X}", c);
        return PadText(s, hex);
      }
      return BadVerb(s.verb, a);
    case 'f':
    case 'F':
    case 'e':
    case 'E':
      if (a.kind() == K::Float) return Run(FmtSpec(s, s.verb == 'F' ? 'f' : s.verb, false, true), a.f());
      return BadVerb(s.verb, a);
    case 'g':
    case 'G':
      if (a.kind() != K::Float) return BadVerb(s.verb, a);
      // Without a precision the shortest exact form, as the default verb prints it.
      if (s.precision < 0) return Run(FmtSpec(s, s.verb == 'G' ? 'G' : 0, false, false), a.f());
      return Run(FmtSpec(s, s.verb, false, true), a.f());
    default: return BadVerb(s.verb, a);
  }
}

}  // namespace

// The view is set in the body, once own_ holds the text it refers to. A JSON string counts as Str
// and so also works with %q and %x; other JSON values are Other, which those verbs answer with a
// marker.
FmtArg::FmtArg(const nlohmann::json& j) : kind_(Kind::Other), own_(VText(j)), owned_(true) {
  s_ = own_;
  if (j.is_string()) kind_ = Kind::Str;
}

FmtArg::FmtArg(const std::vector<std::string>& v) : FmtArg(nlohmann::json(v)) { kind_ = Kind::Other; }

std::string SprintfArgs(std::string_view format, std::span<const FmtArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  SprintfAppend(out, format, args);
  return out;
}

void SprintfAppend(std::string& out, std::string_view format, std::span<const FmtArg> args) {
  // Index of the next unused argument; after the loop it tells which ones were left over.
  size_t next = 0;
  for (size_t i = 0; i < format.size();) {
    const size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, pct - i));
    i = pct + 1;
    Spec s;
    for (; i < format.size(); ++i) {
      // Flags may come in any order and repeat. A '0' here is a flag, so "%08d" reads as zero
      // padding with width 8.
      const char c = format[i];
      if (c == '-') s.minus = true;
      else if (c == '+') s.plus = true;
      else if (c == '#') s.sharp = true;
      else if (c == '0') s.zero = true;
      else if (c == ' ') s.space = true;
      else break;
    }
    bool bad_width = false;
    auto number = [&](int& into) {
      // Without a digit the target keeps its value: -1 for a width, 0 for a precision after a lone
      // dot.
      if (i >= format.size() || format[i] < '0' || format[i] > '9') return;
      into = 0;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        // Stops adding digits once past the limit, so the int cannot overflow: 999999 stays at
        // 99999. The remaining digits are still consumed, so the verb after them is found.
        if (into <= kMaxWidth) into = into * 10 + (format[i] - '0');
        ++i;
      }
      if (into > kMaxWidth) bad_width = true;
    };
    number(s.width);
    if (i < format.size() && format[i] == '.') {
      ++i;
      s.precision = 0;
      number(s.precision);
    }
    // The format ended inside a directive. No argument was taken for it, so the check after the
    // loop still reports those unused.
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    s.verb = format[i++];
    // Tested before the width and argument checks, because a percent sign takes no argument.
    if (s.verb == '%') {
      out += '%';
      continue;
    }
    if (bad_width) {
      out += "%!(BADWIDTH)";
      // The argument is skipped along with its directive, so later verbs still get their own.
      if (next < args.size()) ++next;
      continue;
    }
    if (next >= args.size()) {
      out += fmt::format("%!{}(MISSING)", s.verb);
      continue;
    }
    const FmtArg& arg = args[next++];
    const bool plain = !s.minus && !s.plus && !s.sharp && !s.zero && !s.space && s.width < 0 && s.precision < 0;
    if (plain && AppendPlain(out, s.verb, arg)) continue;
    out += FormatOne(s, arg);
  }
  // With the format "a" and the argument 1 the result is "a%!(EXTRA int=1)".
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k != next) out += ", ";
      out += TypeName(args[k]);
      out += '=';
      out += DefaultText(args[k]);
    }
    out += ')';
  }
}

}  // namespace pc::vylog
