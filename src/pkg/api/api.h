// A typed call of the messaging API: the route with its request and response records.
#pragma once

#include <expected>
#include <string_view>

#include "pkg/network/api_post.h"

namespace pc::api {

template <network::Body Req, network::Body Resp>
class Api {
 public:
  using Request = Req;
  using Response = Resp;

  constexpr explicit Api(std::string_view route) : api(route) {}

  std::string_view Route() const { return api; }

  // The response record, or the error of ApiPost unchanged.
  std::expected<Resp, errs::Error> Invoke(const ccontext::ContextPtr& ctx, const Req& request) const {
    return network::CallApi<Resp>(ctx, api, request);
  }

  // Invoke without the response: the answer's data is dropped.
  errs::Error Execute(const ccontext::ContextPtr& ctx, const Req& request) const {
    return network::ApiPost(ctx, api, request);
  }

 private:
  std::string_view api;
};

}  // namespace pc::api
