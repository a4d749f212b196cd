#include "net/curl_wrap.h"

#include <atomic>

namespace orvane::net::CurlWrap {

namespace {
// Records that an attempt was made, not that it succeeded. Atomic because the wrappers read it
// without initialize's lock.
std::atomic<bool> initAttempted{false};

bool ready() { return initAttempted.load(std::memory_order_acquire); }
}  // namespace

// unique_ptr skips its deleter for null, so an empty handle causes no libcurl call.
void MultiDeleter::operator()(CURLM* multi) const { multi_cleanup(multi); }
void EasyDeleter::operator()(CURL* easy) const { easy_cleanup(easy); }
void SListDeleter::operator()(curl_slist* list) const { slist_free_all(list); }

CURLcode global_init(long flags) {
  // Set whatever the outcome. initialize looks at this flag first, so a failed attempt is not
  // repeated.
  initAttempted.store(true, std::memory_order_release);
  return curl_global_init(flags);
}

void global_cleanup() {
  if (ready()) curl_global_cleanup();
}

bool globalInitAttempted() { return ready(); }

MultiHandle multi_init() {
  if (!ready()) return nullptr;
  return MultiHandle(curl_multi_init());
}

CURLMcode multi_cleanup(CURLM* multi) {
  if (!ready()) return CURLM_BAD_HANDLE;
  return curl_multi_cleanup(multi);
}

CURLMcode multi_perform(CURLM* multi, int* runningHandles) {
  // runningHandles must not be null, whereas multi_wait below accepts a null numFds.
  if (!ready()) {
    *runningHandles = 0;
    return CURLM_BAD_HANDLE;
  }
  return curl_multi_perform(multi, runningHandles);
}

CURLMcode multi_wait(CURLM* multi, curl_waitfd extraFds[], unsigned extraCount, int timeoutMs, int* numFds) {
  if (!ready()) {
    if (numFds) *numFds = -1;
    return CURLM_BAD_HANDLE;
  }
  return curl_multi_wait(multi, extraFds, extraCount, timeoutMs, numFds);
}

CURLMcode multi_poll(CURLM* multi, curl_waitfd extraFds[], unsigned extraCount, int timeoutMs, int* numFds) {
  if (!ready()) {
    if (numFds) *numFds = -1;
    return CURLM_BAD_HANDLE;
  }
  return curl_multi_poll(multi, extraFds, extraCount, timeoutMs, numFds);
}

CURLMcode multi_wakeup(CURLM* multi) {
  if (!ready()) return CURLM_BAD_HANDLE;
  return curl_multi_wakeup(multi);
}

CURLMsg* multi_info_read(CURLM* multi, int* messagesInQueue) {
  if (!ready()) {
    *messagesInQueue = 0;
    return nullptr;
  }
  // The message belongs to the multi handle and does not outlive the removal of its easy handle,
  // so callers copy what they need first.
  return curl_multi_info_read(multi, messagesInQueue);
}

CURLMcode multi_add_handle(CURLM* multi, CURL* easy) {
  if (!ready()) return CURLM_BAD_HANDLE;
  return curl_multi_add_handle(multi, easy);
}

CURLMcode multi_remove_handle(CURLM* multi, CURL* easy) {
  if (!ready()) return CURLM_BAD_HANDLE;
  return curl_multi_remove_handle(multi, easy);
}

CURLMcode multi_timeout(CURLM* multi, long* timeoutMs) {
  if (!ready()) return CURLM_BAD_HANDLE;
  return curl_multi_timeout(multi, timeoutMs);
}

CURLMcode multi_fdset(CURLM* multi, fd_set* readFds, fd_set* writeFds, fd_set* exceptFds, int* maxFd) {
  if (!ready()) {
    *maxFd = -1;
    return CURLM_BAD_HANDLE;
  }
  return curl_multi_fdset(multi, readFds, writeFds, exceptFds, maxFd);
}

EasyHandle easy_init() {
  if (!ready()) return nullptr;
  return EasyHandle(curl_easy_init());
}

void easy_reset(CURL* easy) {
  if (ready()) curl_easy_reset(easy);
}

void easy_cleanup(CURL* easy) {
  if (ready()) curl_easy_cleanup(easy);
}

CURLcode easy_perform(CURL* easy) {
  if (!ready()) return CURLE_FAILED_INIT;
  return curl_easy_perform(easy);
}

// curl_easy_setopt is variadic and reads its argument as the type the option expects. One wrapper
// per type lets the parameter do the conversion; a mismatched argument could otherwise be misread
// at run time.
CURLcode easy_setopt_text(CURL* easy, CURLoption option, char const* value) {
  if (!ready()) return CURLE_FAILED_INIT;
  return curl_easy_setopt(easy, option, value);
}

CURLcode easy_setopt_long(CURL* easy, CURLoption option, long value) {
  if (!ready()) return CURLE_FAILED_INIT;
  return curl_easy_setopt(easy, option, value);
}

// Separate from the long version because long has 32 bits on some platforms: a size of 5368709120
// bytes fits curl_off_t but not such a long.
CURLcode easy_setopt_offset(CURL* easy, CURLoption option, curl_off_t value) {
  if (!ready()) return CURLE_FAILED_INIT;
  return curl_easy_setopt(easy, option, value);
}

CURLcode easy_setopt_pointer(CURL* easy, CURLoption option, void* value) {
  if (!ready()) return CURLE_FAILED_INIT;
  return curl_easy_setopt(easy, option, value);
}

// libcurl keeps the pointer and does not copy the list, so the list must outlive its use by the
// easy handle.
CURLcode easy_setopt_list(CURL* easy, CURLoption option, curl_slist* value) {
  if (!ready()) return CURLE_FAILED_INIT;
  return curl_easy_setopt(easy, option, value);
}

CURLcode easy_setopt_write_callback(CURL* easy, CURLoption option, curl_write_callback callback) {
  if (!ready()) return CURLE_FAILED_INIT;
  return curl_easy_setopt(easy, option, callback);
}

CURLcode easy_setopt_read_callback(CURL* easy, CURLoption option, curl_read_callback callback) {
  if (!ready()) return CURLE_FAILED_INIT;
  return curl_easy_setopt(easy, option, callback);
}

CURLcode easy_setopt_seek_callback(CURL* easy, CURLoption option, curl_seek_callback callback) {
  if (!ready()) return CURLE_FAILED_INIT;
  return curl_easy_setopt(easy, option, callback);
}

CURLcode easy_setopt_xferinfo_callback(CURL* easy, CURLoption option, curl_xferinfo_callback callback) {
  if (!ready()) return CURLE_FAILED_INIT;
  return curl_easy_setopt(easy, option, callback);
}

CURLcode easy_getinfo_long(CURL* easy, CURLINFO info, long* value) {
  if (!ready()) return CURLE_FAILED_INIT;
  return curl_easy_getinfo(easy, info, value);
}

// The string written to value belongs to the easy handle; copy it before the handle is cleaned up.
CURLcode easy_getinfo_text(CURL* easy, CURLINFO info, char** value) {
  if (!ready()) return CURLE_FAILED_INIT;
  return curl_easy_getinfo(easy, info, value);
}

CURLcode easy_getinfo_pointer(CURL* easy, CURLINFO info, void** value) {
  if (!ready()) return CURLE_FAILED_INIT;
  return curl_easy_getinfo(easy, info, value);
}

bool slist_append(StringList& list, char const* text) {
  if (!ready()) return false;
  curl_slist* head = curl_slist_append(list.get(), text);
  if (head == nullptr) return false;
  // The head stays the same once the list exists; only the first append creates it.
  (void)list.release();
  // Without the release above, reset would free the old pointer, which is the very list that was
  // just extended.
  list.reset(head);
  return true;
}

void slist_free_all(curl_slist* list) {
  if (ready()) curl_slist_free_all(list);
}

curl_version_info_data* version_info() {
  if (!ready()) return nullptr;
  return curl_version_info(CURLVERSION_NOW);
}

}  // namespace orvane::net::CurlWrap
