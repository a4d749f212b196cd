/*
 * Builds error locations lazily by joining fragments from the root down, and routes errors to the
 * set each context refers to. Parents are held by pointer, so they must outlive their children.
 */
#include "reflection/parse_context.h"

namespace reflection::json {

// location_ is declared before fragment_, so the fragment is called before it is moved from.
ParseContext::ParseContext(Fragment fragment, ParseErrors& errors)
    : locationComputed_(true), location_(fragment()), fragment_(std::move(fragment)), errors_(errors) {}

ParseContext::ParseContext(Fragment fragment, ParseContext& parent)
    : fragment_(std::move(fragment)), parent_(&parent), errors_(parent.errors_) {}

ParseContext::ParseContext(Fragment fragment, ParseContext& parent, ParseErrors& errors)
    : fragment_(std::move(fragment)), parent_(&parent), errors_(errors) {}

ParseContext::Fragment ParseContext::text(std::string fragment) {
  return [fragment = std::move(fragment)] { return fragment; };
}

const std::string& ParseContext::getFullLocation() const {
  if (!locationComputed_) {
    // The recursion also caches each ancestor's location, so later errors in siblings reuse it.
    location_ = parent_ ? parent_->getFullLocation() + fragment_() : fragment_();
    locationComputed_ = true;
  }
  return location_;
}

// The set keeps identical pairs once.
void ParseContext::storeError(const std::string& message) { errors_.emplace(getFullLocation(), message); }

void ParseContext::insertAllToParent(const ParseErrors& errors) {
  if (parent_) parent_->errors_.insert(errors.begin(), errors.end());
}

ParseRootContext::ParseRootContext(std::string label) : ParseContext(text(std::move(label)), ownedErrors_) {}

ParseStagingContext::ParseStagingContext(Fragment fragment, ParseContext& parent)
    : ParseContext(std::move(fragment), parent, ownedErrors_) {}

}  // namespace reflection::json
