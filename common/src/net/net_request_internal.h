// The queue's companion of one queued request: the libcurl handles of its transfer and the
// state the transfer callbacks need. Owned by the queue from queueing until completion and
// touched only by the queue's worker thread meanwhile.
#pragma once

#include <cstdint>
#include <memory>

#include "net/curl_wrap.h"

namespace orvane::net {

class NetRequest;
class NetQueuePrivate;

struct NetRequestInternal {
  explicit NetRequestInternal(std::shared_ptr<NetRequest> request_) : request(std::move(request_)) {}

  std::shared_ptr<NetRequest> request;
  NetQueuePrivate* queue = nullptr;
  std::int64_t uploadPos = 0;  // read position in the request's body
  char errorBuffer[CURL_ERROR_SIZE] = {};
  CurlWrap::EasyHandle easy;
  CurlWrap::StringList headerList;
};

}  // namespace orvane::net
