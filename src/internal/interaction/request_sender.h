// Requests over the long connection, as the engine makes them: the payload encoded, the envelope
// stamped with the signed-in user, the operation and the space of the calling task, the request
// queued for the write pump, and the caller waiting for its answer or for the end of its context.
//
// Binary requests carry a generated record in its binary form; JSON requests carry the JSON text of
// an engine record (jsonx) or of a generated record (its field-name JSON form).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "internal/interaction/long_conn_mgr.h"
#include "pkg/ccontext/context.h"
#include "pkg/sdkerrs/sdkerrs.h"
#include "protocol/runtime/codec.h"
#include "tools/errs/errs.h"
#include "tools/jsonx/jsonx.h"

namespace pc::interaction {

namespace detail {

enum class PayloadForm { Binary, Json };

// Queues one request with the encoded payload and waits for its answer; the answer's Data, or:
// 10006 without a sign-in configuration in `ctx`; "send channel closed" when the manager is missing
// or its write pump has ended; 10003 when `ctx` ends first; the server's code and text for an
// answer with a non-zero ErrCode.
std::expected<std::string, errs::Error> SendEnvelopeWaitResp(const LongConnMgrPtr& mgr, const ccontext::ContextPtr& ctx,
                                                             int64_t reqIdentifier, std::string data, PayloadForm form);

// 10002 for a payload that cannot be encoded or an answer that cannot be decoded.
errs::Error InvalidPayload(const errs::Error& cause, std::string_view step);

template <class T>
std::expected<std::string, errs::Error> JsonOf(const T& value) {
  if constexpr (protocol::Record<T>)
    return protocol::MarshalJSON(value);
  else
    return jsonx::Write(value);
}

template <class T>
errs::Error ReadJsonInto(const std::string& text, T& target) {
  if constexpr (protocol::Record<T>)
    return protocol::UnmarshalJSON(text, target);
  else
    return jsonx::Read(text, target);
}

}  // namespace detail

// Sends `req` (binary form) and decodes the answer's Data into `resp` (empty Data leaves it empty).
template <protocol::Record Req, protocol::Record Resp>
errs::Error SendReqWaitResp(const LongConnMgrPtr& mgr, const ccontext::ContextPtr& ctx, const Req& req,
                            int64_t reqIdentifier, Resp& resp) {
  auto data = protocol::Marshal(req);
  if (!data) return detail::InvalidPayload(data.error(), "encode request");
  auto answer = detail::SendEnvelopeWaitResp(mgr, ctx, reqIdentifier, std::move(*data), detail::PayloadForm::Binary);
  if (!answer) return answer.error();
  if (auto err = protocol::Unmarshal(*answer, resp)) return detail::InvalidPayload(err, "decode response");
  return nullptr;
}

// Sends `req` as JSON and, when `resp` is given and the answer carries Data, reads it into `resp`.
template <class Req, class Resp>
errs::Error SendJSONReqWaitResp(const LongConnMgrPtr& mgr, const ccontext::ContextPtr& ctx, const Req& req,
                                int64_t reqIdentifier, Resp* resp) {
  auto data = detail::JsonOf(req);
  if (!data) return detail::InvalidPayload(data.error(), "encode request");
  auto answer = detail::SendEnvelopeWaitResp(mgr, ctx, reqIdentifier, std::move(*data), detail::PayloadForm::Json);
  if (!answer) return answer.error();
  if (!resp || answer->empty()) return nullptr;
  if (auto err = detail::ReadJsonInto(*answer, *resp)) return detail::InvalidPayload(err, "decode response");
  return nullptr;
}

// The same without a response target: only the answer's code counts.
template <class Req>
errs::Error SendJSONReqWaitResp(const LongConnMgrPtr& mgr, const ccontext::ContextPtr& ctx, const Req& req,
                                int64_t reqIdentifier) {
  return SendJSONReqWaitResp<Req, Req>(mgr, ctx, req, reqIdentifier, nullptr);
}

}  // namespace pc::interaction
