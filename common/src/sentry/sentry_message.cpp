/*
 * Stamps a breadcrumb at construction, so its time stays the same when the message is filled in
 * later.
 */
#include "sentry/sentry_message.h"

#include <utility>

#include "sentry/report_text.h"

namespace sentry::details {

SentryBreadCrumb::SentryBreadCrumb(std::string level_, std::string category_, std::string type_)
    : level(std::move(level_)),
      timestamp(secondsSinceEpoch()),
      category(std::move(category_)),
      type(std::move(type_)) {}

}  // namespace sentry::details
