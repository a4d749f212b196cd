#include "net/net_request.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "net/net_handler.h"

namespace orvane::net {

namespace {

// The second group of a whole match of "https?://([^/:]+@)?([^/:]+).*" (ECMAScript), or
// nothing. Spelled out because std::regex recurses once per character and overflows the stack
// on addresses of some hundred kilobytes.
std::string hostOf(std::string const& url) {
  std::string_view rest = url;
  if (rest.starts_with("https://"))
    rest.remove_prefix(8);
  else if (rest.starts_with("http://"))
    rest.remove_prefix(7);
  else
    return {};
  auto const runEnd = std::min(rest.find_first_of("/:"), rest.size());
  std::string_view run = rest.substr(0, runEnd);
  // The trailing ".*" matches no line terminator.
  if (rest.find_first_of("\r\n", runEnd) != std::string_view::npos) return {};
  // The greedy user-information group ends at the last '@' that leaves a host behind it and
  // has at least one character before it.
  if (run.size() >= 3) {
    auto const at = run.rfind('@', run.size() - 2);
    if (at != std::string_view::npos && at >= 1) run.remove_prefix(at + 1);
  }
  return std::string(run);
}

}  // namespace

NetRequest::NetRequest(std::string const& url_) : url(url_), host(hostOf(url_)) {}

NetRequest::~NetRequest() = default;

void NetRequest::setHandler(std::shared_ptr<NetHandler> newHandler) { handler = std::move(newHandler); }

std::shared_ptr<NetHandler> NetRequest::getHandler() const { return handler; }

std::string const& NetRequest::getHost() const { return host; }

std::string const& NetRequest::getDescription() const { return logHostOnly ? host : url; }

void NetRequest::setContentType(std::string const& type) { headers["Content-Type"] = type; }

std::string NetRequest::debugGetRequestString() const {
  std::string text;
  for (auto const& [name, value] : headers) {
    if (name.empty() || value.empty()) continue;
    text += name + ":" + value + "\n";
  }
  text += "\n";
  text += body;
  return text;
}

}  // namespace orvane::net
