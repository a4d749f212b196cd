#include "net/curl_transfer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "logging/log.h"
#include "net/net_handler.h"
#include "net/net_request.h"
#include "sentry/sentry_log.h"

namespace {
constexpr std::string_view kLogSource = "common/src/net/curl_transfer";

constexpr long kLowSpeedTimeSeconds = 60;
constexpr long kLowSpeedLimitBytesPerSecond = 30;
// A few hops are what a CDN needs; more only hold the request up.
constexpr long kMaxRedirects = 5;

orvane::net::NetRequestInternal* entryOf(void* userData) {
  return static_cast<orvane::net::NetRequestInternal*>(userData);
}

bool isSecureAddress(std::string const& url) {
  constexpr std::string_view kScheme = "https://";
  return url.size() >= kScheme.size() &&
         std::equal(kScheme.begin(), kScheme.end(), url.begin(),
                    [](char expected, char c) { return expected == std::tolower(static_cast<unsigned char>(c)); });
}

// Parts A and B with prefix "sha256//" and separator ";" become "sha256//A;sha256//B", the form
// libcurl expects for several pins.
std::string joined(std::vector<std::string> const& parts, std::string_view prefix, std::string_view separator) {
  std::string text;
  for (auto const& part : parts) {
    if (!text.empty()) text += separator;
    text += prefix;
    text += part;
  }
  return text;
}

// Options only the Windows TLS backend needs; nothing with any other backend.
void setBackendOptions(CURL* easy) {
  using namespace orvane::net;
  curl_version_info_data const* info = CurlWrap::version_info();
  if (info == nullptr || info->ssl_version == nullptr) return;
  if (std::string_view(info->ssl_version).find("Schannel") == std::string_view::npos) return;
  // version_num holds major, minor and patch in one byte each, so a plain comparison orders
  // releases; an older library is not given the option.
  if (info->version_num >= 0x072C00) CurlWrap::easy_setopt_long(easy, CURLOPT_SSL_OPTIONS, CURLSSLOPT_NO_REVOKE);
  if (info->version_num >= 0x074D00) CurlWrap::easy_setopt_text(easy, CURLOPT_SSL_CIPHER_LIST, "SCH_USE_STRONG_CRYPTO");
}

}  // namespace

namespace orvane::net {

namespace {

// What the request itself asks for: pinned keys, cookies, a time limit, headers, a resume
// offset, the method and the body to send.
void setRequestParts(NetRequestInternal& entry) {
  CURL* const easy = entry.easy.get();
  NetRequest& request = *entry.request;
  void* const self = &entry;
  if (!request.pinnedPublicKeys.empty()) {
    std::string const pins = joined(request.pinnedPublicKeys, "sha256//", ";");
    if (CurlWrap::easy_setopt_text(easy, CURLOPT_PINNEDPUBLICKEY, pins.c_str()) != CURLE_OK)
      REPORT(Error) << "NetQueue: failed to pin certificates... we are slightly less safe.";
  }
  // One cookie per call: libcurl reads a single line of this option and drops the rest.
  for (auto const& [name, value] : request.cookies) {
    std::string const line = request.host + "\tTRUE\t/\tFALSE\t0\t" + name + "\t" + value;
    CurlWrap::easy_setopt_text(easy, CURLOPT_COOKIELIST, line.c_str());
  }
  if (request.timeoutMs != 0)
    CurlWrap::easy_setopt_long(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeoutMs));

  for (auto const& [name, value] : request.headers) {
    if (name.empty() || value.empty()) continue;
    std::string const field = name + ":" + value;
    if (!CurlWrap::slist_append(entry.headerList, field.c_str()))
      LOG_ERROR << "NetQueue: Could not add the header " << name << " to " << request.getDescription();
  }
  CurlWrap::easy_setopt_list(easy, CURLOPT_HTTPHEADER, entry.headerList.get());

  if (request.resumeFrom > 0) CurlWrap::easy_setopt_offset(easy, CURLOPT_RESUME_FROM_LARGE, request.resumeFrom);

  switch (request.method) {
    case Method::Post:
    case Method::Put:
      CurlWrap::easy_setopt_long(easy, CURLOPT_UPLOAD, 1L);
      CurlWrap::easy_setopt_text(easy, CURLOPT_CUSTOMREQUEST, request.method == Method::Post ? "POST" : "PUT");
      CurlWrap::easy_setopt_pointer(easy, CURLOPT_SEEKDATA, self);
      CurlWrap::easy_setopt_seek_callback(easy, CURLOPT_SEEKFUNCTION, &callbacks::seek);
      break;
    case Method::Delete:
      CurlWrap::easy_setopt_text(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
    case Method::Get:
      break;
  }
  CurlWrap::easy_setopt_pointer(easy, CURLOPT_READDATA, self);
  CurlWrap::easy_setopt_read_callback(easy, CURLOPT_READFUNCTION, &callbacks::upload);
  CurlWrap::easy_setopt_offset(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
}

}  // namespace

bool curl_init(NetRequestInternal& entry, std::string const& defaultUserAgent) {
  entry.easy = CurlWrap::easy_init();
  CURL* const easy = entry.easy.get();
  if (easy == nullptr) return false;
  NetRequest& request = *entry.request;
  void* const self = &entry;

  // HTTP/2 where a TLS server offers it: the transfers to one host then share one connection.
  CurlWrap::easy_setopt_long(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
  CurlWrap::easy_setopt_pointer(easy, CURLOPT_ERRORBUFFER, entry.errorBuffer);
  std::string const& agent = request.userAgent.empty() ? defaultUserAgent : request.userAgent;
  CurlWrap::easy_setopt_text(easy, CURLOPT_USERAGENT, agent.c_str());
  CurlWrap::easy_setopt_long(easy, CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeSeconds);
  CurlWrap::easy_setopt_long(easy, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimitBytesPerSecond);
  CurlWrap::easy_setopt_long(easy, CURLOPT_FOLLOWLOCATION, 1L);
  CurlWrap::easy_setopt_long(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  CurlWrap::easy_setopt_write_callback(easy, CURLOPT_WRITEFUNCTION, &callbacks::body);
  CurlWrap::easy_setopt_xferinfo_callback(easy, CURLOPT_XFERINFOFUNCTION, &callbacks::progress);
  CurlWrap::easy_setopt_long(easy, CURLOPT_NOPROGRESS, 0L);
  CurlWrap::easy_setopt_write_callback(easy, CURLOPT_HEADERFUNCTION, &callbacks::header);
  CurlWrap::easy_setopt_pointer(easy, CURLOPT_HEADERDATA, self);
  CurlWrap::easy_setopt_text(easy, CURLOPT_URL, request.url.c_str());
  // An https address never follows a redirect to plain http.
  char const* const redirectProtocols = isSecureAddress(request.url) ? "https" : "http,https";
  if (CurlWrap::easy_setopt_text(easy, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK ||
      CurlWrap::easy_setopt_text(easy, CURLOPT_REDIR_PROTOCOLS_STR, redirectProtocols) != CURLE_OK) {
    LOG_ERROR << "NetQueue: Could not restrict the protocols of " << request.getDescription();
    entry.easy.reset();
    return false;
  }
  CurlWrap::easy_setopt_pointer(easy, CURLOPT_WRITEDATA, self);
  CurlWrap::easy_setopt_pointer(easy, CURLOPT_XFERINFODATA, self);
  CurlWrap::easy_setopt_pointer(easy, CURLOPT_PRIVATE, self);
  CurlWrap::easy_setopt_long(easy, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_WHATEVER);
  CurlWrap::easy_setopt_text(easy, CURLOPT_ACCEPT_ENCODING, "");
  CurlWrap::easy_setopt_text(easy, CURLOPT_COOKIEFILE, "");

  setRequestParts(entry);
  setBackendOptions(easy);
  if (!request.caFile.empty()) CurlWrap::easy_setopt_text(easy, CURLOPT_CAINFO, request.caFile.c_str());
  return true;
}

namespace callbacks {

std::size_t body(char* data, std::size_t size, std::size_t count, void* userData) {
  NetRequestInternal* const entry = entryOf(userData);
  if (entry == nullptr) return 0;
  std::size_t const length = size * count;
  NetRequest& request = *entry->request;
  if (!request.handler) return length;
  return request.handler->write(&request, data, length) == kWriteAccepted ? length : 0;
}

int progress(void* userData, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t uploadTotal,
             curl_off_t uploadNow) {
  NetRequestInternal* const entry = entryOf(userData);
  if (entry == nullptr) return 0;
  NetRequest& request = *entry->request;
  // A nonzero return makes libcurl abort the transfer.
  if (request.abortRequested.load() == 1) return 1;
  // Both directions are added up: 50 of 1000 bytes received and 200 of 200 sent are reported as
  // 250 of 1200. libcurl passes 0 for a total it does not know, so the first number can exceed the
  // second.
  if (request.handler) request.handler->progress(&request, downloadNow + uploadNow, downloadTotal + uploadTotal);
  return 0;
}

std::size_t header(char* line, std::size_t size, std::size_t count, void* userData) {
  NetRequestInternal* const entry = entryOf(userData);
  if (line == nullptr || entry == nullptr) return 0;
  std::size_t const length = size * count;
  std::string_view const text(line, length);
  auto const colon = text.find(": ");
  if (colon == std::string_view::npos) return length;
  std::size_t const valueStart = colon + 2;
  // The value ends before the line's two end characters.
  std::size_t const valueLength = length >= valueStart + 2 ? length - valueStart - 2 : 0;
  entry->request->responseHeaders[std::string(text.substr(0, colon))] =
      std::string(text.substr(valueStart, valueLength));
  return length;
}

// Copies the next piece of the body and advances uploadPos. A 10-byte body read through a 4-byte
// buffer gives 4, 4, 2 and then 0, which tells libcurl that the body is complete.
std::size_t upload(char* buffer, std::size_t size, std::size_t count, void* userData) {
  NetRequestInternal* const entry = entryOf(userData);
  if (entry == nullptr) return CURL_READFUNC_ABORT;
  std::string const& body = entry->request->body;
  auto const position = static_cast<std::size_t>(std::max<std::int64_t>(entry->uploadPos, 0));
  std::size_t const remaining = position < body.size() ? body.size() - position : 0;
  std::size_t const length = std::min(remaining, size * count);
  if (length > 0) std::memcpy(buffer, body.data() + position, length);
  entry->uploadPos = static_cast<std::int64_t>(position + length);
  return length;
}

// Moves uploadPos for the next upload() call; on failure it stays unchanged.
int seek(void* userData, curl_off_t offset, int origin) {
  NetRequestInternal* const entry = entryOf(userData);
  if (entry == nullptr) return CURL_SEEKFUNC_FAIL;
  auto const length = static_cast<std::int64_t>(entry->request->body.size());
  std::int64_t base = 0;
  switch (origin) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = entry->uploadPos;
      break;
    case SEEK_END:
      base = length;
      break;
    default:
      CRUMB(Error, Network) << "NetQueue: CURL seek callback got invalid origin value: " << origin;
      REPORT_ONLY(Error) << "NetQueue: CURL seek callback got invalid origin value.";
      return CURL_SEEKFUNC_FAIL;
  }
  std::int64_t target = 0;
  bool const overflow = __builtin_add_overflow(base, static_cast<std::int64_t>(offset), &target);
  // The end itself is a valid position: with a 100-byte body, SEEK_END and -20 give 80, offset 0
  // gives 100, and offset 1 is refused.
  if (overflow || target < 0 || target > length) {
    // After an overflow the target holds a wrapped sum, so the requested offset is logged instead.
    CRUMB(Error, Network) << "NetQueue: CURL seek callback out of bounds: " << (overflow ? offset : target)
                          << " size: " << length;
    REPORT_ONLY(Error) << "NetQueue: CURL seek callback out of bounds.";
    return CURL_SEEKFUNC_FAIL;
  }
  entry->uploadPos = target;
  return CURL_SEEKFUNC_OK;
}

}  // namespace callbacks

}  // namespace orvane::net
