/*
 * Fetches the detached signature that lies beside a manifest and turns the verdict on it into a
 * yes or no. The request goes through the shared queue, and the calling thread sleeps until it has
 * finished, so the function reads as one straight sequence: download, check, log. With a non-empty
 * key list, the Trusted verdict alone yields true.
 */
#include "application/utils/manifest_trust.h"

#include <future>
#include <memory>
#include <string_view>

#include "net/net_handler.h"
#include "net/net_queue.h"
#include "net/net_request.h"
#include "sentry/sentry_log.h"
#include "trovel/manifest_signature.h"

namespace {
constexpr std::string_view kLogSource = "application/utils/manifest_trust";
constexpr std::size_t kSignatureLimit = 4096;
constexpr std::int64_t kSignatureTimeMs = 30000;
}  // namespace

bool isTrustedManifest(orvane::net::NetQueue& queue, std::string const& url, std::string const& manifest,
                       std::vector<std::string> const& trustedKeys) {
  if (trustedKeys.empty()) return true;

  std::string const signatureUrl = url + trovel::kSignatureExtension;
  std::string signature;
  auto request = std::make_shared<orvane::net::NetRequest>(signatureUrl);
  // A signature is one short line: a longer or slower answer is no signature and must not
  // hold the start up or fill the memory.
  request->setHandler(std::make_shared<orvane::net::SaveToString>(&signature, 0, kSignatureLimit));
  request->timeoutMs = kSignatureTimeMs;
  auto done = request->done.get_future();
  queue.queue_action(request);
  // The handler writes into the local `signature`, so the function must not read it or return
  // before the request is done.
  done.wait();
  if (request->result != orvane::net::NetResult::Success) {
    CRUMB(Error, Update) << "Could not get the product manifest's signature " << signatureUrl << " (HTTP status "
                         << request->httpStatus << ").";
    return false;
  }

  switch (trovel::checkSignature(signature, trovel::addressPath(url), manifest, trustedKeys)) {
    case trovel::SignatureVerdict::Trusted:
      CRUMB(Info, Update) << "The product manifest is signed by a trusted key.";
      return true;
    case trovel::SignatureVerdict::Malformed:
      CRUMB(Error, Update) << "The product manifest's signature " << signatureUrl << " is malformed.";
      return false;
    // The text is parsed again just to name its key; the dereference relies on checkSignature
    // giving Malformed, not UnknownKey, for text that cannot be parsed.
    case trovel::SignatureVerdict::UnknownKey:
      CRUMB(Error, Update) << "The product manifest is signed by key "
                           << trovel::keyId(trovel::parseSignature(signature)->publicKey)
                           << ", which this build does not trust.";
      return false;
    case trovel::SignatureVerdict::Mismatch:
      CRUMB(Error, Update) << "The product manifest's signature does not match the manifest served at " << url << ".";
      return false;
  }
  // Reached by a verdict without a case above, which thus counts as refused.
  return false;
}
