// Thin wrappers over every libcurl call the network queue makes, plus owning handle types.
// Until global initialisation has been attempted (orvane::net::initialize) no wrapper calls
// libcurl: each returns its failure value instead (CURLE_FAILED_INIT for easy operations,
// CURLM_BAD_HANDLE for multi operations, no handle or list for the creating ones) and sets its
// out-parameters to 0 transfers, -1 descriptors or 0 messages.
//
// Thread safety: as libcurl's. A handle is used by one thread at a time; global_init and
// global_cleanup are not thread-safe and run under initialize's lock.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace orvane::net::CurlWrap {

struct MultiDeleter {
  void operator()(CURLM* multi) const;
};
struct EasyDeleter {
  void operator()(CURL* easy) const;
};
struct SListDeleter {
  void operator()(curl_slist* list) const;
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using StringList = std::unique_ptr<curl_slist, SListDeleter>;

// Marks initialisation as attempted, then runs libcurl's global initialisation.
[[nodiscard]] CURLcode global_init(long flags);
void global_cleanup();
[[nodiscard]] bool globalInitAttempted();

// No handle on failure.
[[nodiscard]] MultiHandle multi_init();
CURLMcode multi_cleanup(CURLM* multi);
CURLMcode multi_perform(CURLM* multi, int* runningHandles);
CURLMcode multi_wait(CURLM* multi, curl_waitfd extraFds[], unsigned extraCount, int timeoutMs, int* numFds);
// As multi_wait, but also ended early by multi_wakeup, which any thread may call.
CURLMcode multi_poll(CURLM* multi, curl_waitfd extraFds[], unsigned extraCount, int timeoutMs, int* numFds);
CURLMcode multi_wakeup(CURLM* multi);
// Null when no message is waiting.
CURLMsg* multi_info_read(CURLM* multi, int* messagesInQueue);
CURLMcode multi_add_handle(CURLM* multi, CURL* easy);
CURLMcode multi_remove_handle(CURLM* multi, CURL* easy);
CURLMcode multi_timeout(CURLM* multi, long* timeoutMs);
CURLMcode multi_fdset(CURLM* multi, fd_set* readFds, fd_set* writeFds, fd_set* exceptFds, int* maxFd);

// No handle on failure.
[[nodiscard]] EasyHandle easy_init();
void easy_reset(CURL* easy);
void easy_cleanup(CURL* easy);
CURLcode easy_perform(CURL* easy);
CURLcode easy_setopt_text(CURL* easy, CURLoption option, char const* value);
CURLcode easy_setopt_long(CURL* easy, CURLoption option, long value);
CURLcode easy_setopt_offset(CURL* easy, CURLoption option, curl_off_t value);
CURLcode easy_setopt_pointer(CURL* easy, CURLoption option, void* value);
CURLcode easy_setopt_list(CURL* easy, CURLoption option, curl_slist* value);
CURLcode easy_setopt_write_callback(CURL* easy, CURLoption option, curl_write_callback callback);
CURLcode easy_setopt_read_callback(CURL* easy, CURLoption option, curl_read_callback callback);
CURLcode easy_setopt_seek_callback(CURL* easy, CURLoption option, curl_seek_callback callback);
CURLcode easy_setopt_xferinfo_callback(CURL* easy, CURLoption option, curl_xferinfo_callback callback);
CURLcode easy_getinfo_long(CURL* easy, CURLINFO info, long* value);
CURLcode easy_getinfo_text(CURL* easy, CURLINFO info, char** value);
CURLcode easy_getinfo_pointer(CURL* easy, CURLINFO info, void** value);

// Appends a copy of `text`; false (list unchanged) on failure.
[[nodiscard]] bool slist_append(StringList& list, char const* text);
void slist_free_all(curl_slist* list);

// Null before initialisation.
curl_version_info_data* version_info();

}  // namespace orvane::net::CurlWrap
