/*
 * Stores the engine's per-task data in contexts and reads it back. Each item has a key of its own:
 * its writer derives a child context, and its reader searches the chain for the innermost value.
 * Readers accept a null context and give an empty value or a callback that does nothing. A value
 * is found only when read as exactly the type it was stored with, so a writer and its reader must
 * change together.
 */
#include "pkg/ccontext/ccontext.h"

#include "pkg/ccontext/trim.h"

namespace pc::ccontext {
namespace {

// Private key tags: only this file can name them.
const char kGlobalConfigTag = 0;
const char kApiErrCodeTag = 0;
const char kBoundSpaceTag = 0;
const char kSendOrderTag = 0;

// The keys are never destroyed: engine threads still look values up while the process exits.
const Key& GlobalConfigKey() {
  static const auto* k = new Key(Key::Tag(&kGlobalConfigTag));
  return *k;
}
const Key& ApiErrCodeKey() {
  static const auto* k = new Key(Key::Tag(&kApiErrCodeTag));
  return *k;
}
const Key& BoundSpaceKey() {
  static const auto* k = new Key(Key::Tag(&kBoundSpaceTag));
  return *k;
}
const Key& SendOrderKey() {
  static const auto* k = new Key(Key::Tag(&kSendOrderTag));
  return *k;
}
// A text key compares by content, so code elsewhere that builds a key from the same text reaches
// the same value; a tag key compares by address.
const Key& OperationIDKey() {
  static const auto* k = new Key(Key::Text(kOperationIDKey));
  return *k;
}

// Lets callers use OnError without a null check when no callback is set.
class EmptyApiErrCodeCallback final : public ApiErrCodeCallback {
 public:
  void OnError(const ContextPtr&, const errs::Error&) override {}
};

}  // namespace

namespace detail {
const Key& SendMessageCallbackKey() {
  // ctxKey "callback": a key type of its own holding that text.
  static const char tag = 0;
  static const auto* k = new Key(Key::Tag(&tag));
  return *k;
}
}  // namespace detail

// Storing a null configuration hides one set further out, because the lookup stops at the
// innermost match.
ContextPtr WithInfo(const ContextPtr& ctx, GlobalConfigPtr config) {
  return WithValue(ctx, GlobalConfigKey(), std::move(config));
}

GlobalConfigPtr GetGlobalConfig(const Context* ctx) {
  if (!ctx) return nullptr;
  auto* v = ctx->ValueAs<GlobalConfigPtr>(GlobalConfigKey());
  return v ? *v : nullptr;
}

ContextInfo Info(const ContextPtr& ctx) { return ContextInfo(GetGlobalConfig(ctx.get()), ctx); }

namespace {
// Reads one field from a snapshot of the engine configuration. The shared pointer held here keeps
// the snapshot alive even if another task removes the configuration meanwhile. If either part is
// missing, a number reads as 0 and a string as empty.
template <class T, class F>
T FromIMConfig(const GlobalConfigPtr& cfg, F field) {
  if (!cfg) return T{};
  auto im = cfg->GetIMConfig();
  return im ? field(*im) : T{};
}
}  // namespace

std::string ContextInfo::ApiAddr() const {
  return FromIMConfig<std::string>(config_, [](const IMConfig& c) { return c.ApiAddr; });
}
std::string ContextInfo::DataDir() const {
  return FromIMConfig<std::string>(config_, [](const IMConfig& c) { return c.DataDir; });
}
uint32_t ContextInfo::LogLevel() const {
  return FromIMConfig<uint32_t>(config_, [](const IMConfig& c) { return c.LogLevel; });
}
int32_t ContextInfo::PlatformID() const {
  return FromIMConfig<int32_t>(config_, [](const IMConfig& c) { return c.PlatformID; });
}
std::string ContextInfo::WsAddr() const {
  return FromIMConfig<std::string>(config_, [](const IMConfig& c) { return c.WsAddr; });
}
std::string ContextInfo::OperationID() const { return ccontext::OperationID(ctx_.get()); }
// Read from the shared object at each call, so a changed token shows in contexts that already
// exist.
std::string ContextInfo::Token() const { return config_ ? config_->Token() : std::string(); }
std::string ContextInfo::UserID() const { return config_ ? config_->UserID() : std::string(); }

ContextPtr WithApiErrCode(const ContextPtr& ctx, ApiErrCodeCallbackPtr callback) {
  return WithValue(ctx, ApiErrCodeKey(), std::move(callback));
}

ApiErrCodeCallbackPtr GetApiErrCodeCallback(const Context* ctx) {
  if (ctx) {
    auto* v = ctx->ValueAs<ApiErrCodeCallbackPtr>(ApiErrCodeKey());
    if (v && *v) return *v;
  }
  static const auto* empty = new ApiErrCodeCallbackPtr(std::make_shared<EmptyApiErrCodeCallback>());
  return *empty;
}

ContextPtr WithOperationID(const ContextPtr& ctx, std::string id) {
  return WithValue(ctx, OperationIDKey(), std::move(id));
}

std::string OperationID(const Context* ctx) {
  if (!ctx) return {};
  auto* v = ctx->ValueAs<std::string>(OperationIDKey());
  return v ? *v : std::string();
}

ContextPtr WithSendOrderInfo(const ContextPtr& ctx, SendOrderInfoPtr info) {
  return WithValue(ctx, SendOrderKey(), std::move(info));
}

SendOrderInfoPtr GetSendOrderInfo(const Context* ctx) {
  if (!ctx) return nullptr;
  auto* v = ctx->ValueAs<SendOrderInfoPtr>(SendOrderKey());
  return v ? *v : nullptr;
}

ContextPtr WithBoundSpaceId(const ContextPtr& ctx, std::string_view spaceId) {
  std::string id = TrimSpace(spaceId);
  // Without this test a null context would become a child of the root, and a blank space would
  // hide an outer binding.
  if (!ctx || id.empty()) return ctx;
  return WithValue(ctx, BoundSpaceKey(), std::move(id));
}

std::string BoundSpaceId(const Context* ctx) {
  if (!ctx) return {};
  auto* v = ctx->ValueAs<std::string>(BoundSpaceKey());
  return v ? TrimSpace(*v) : std::string();
}

std::string ConfigSpaceId(const Context* ctx) {
  auto cfg = GetGlobalConfig(ctx);
  return cfg ? TrimSpace(cfg->SpaceId()) : std::string();
}

// A context bound to "a" under a configuration with space "b" gives "a"; unbound it gives "b", and
// follows later changes of the configured space.
std::string EffectiveSpaceId(const Context* ctx) {
  std::string bound = BoundSpaceId(ctx);
  return bound.empty() ? ConfigSpaceId(ctx) : bound;
}

}  // namespace pc::ccontext
