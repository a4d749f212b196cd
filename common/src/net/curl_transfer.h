// Setting up one transfer's easy handle, and the libcurl callbacks that connect it to its
// request and handler. Everything here runs on the queue's worker thread.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>

#include "net/net_request_internal.h"

namespace orvane::net {

// Creates the easy handle of `entry` (and its header list) and sets every option of the
// request on it, with `defaultUserAgent` when the request names none. False when no handle
// could be created; the entry then holds none.
[[nodiscard]] bool curl_init(NetRequestInternal& entry, std::string const& defaultUserAgent);

// The callbacks, each given the entry as its user data.
namespace callbacks {
// Hands the bytes to the handler's write; 0 (libcurl then fails the transfer) without an
// entry or when the handler refuses them.
std::size_t body(char* data, std::size_t size, std::size_t count, void* entry);
// Non-zero (abort) once the request's abortRequested is 1; otherwise reports progress.
int progress(void* entry, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t uploadTotal,
             curl_off_t uploadNow);
// Records "Name: value" lines in the request's responseHeaders; 0 without line or entry.
std::size_t header(char* line, std::size_t size, std::size_t count, void* entry);
// Copies the next part of the request's body.
std::size_t upload(char* buffer, std::size_t size, std::size_t count, void* entry);
// Moves the upload position for a re-send; CURL_SEEKFUNC_FAIL for an unknown origin or a
// target outside the body.
int seek(void* entry, curl_off_t offset, int origin);
}  // namespace callbacks

}  // namespace orvane::net
