/*
 * Keeps the first bundle path in a function-local static for later calls.
 */
#include "application/main_bundle.h"

#include "platform/process.h"

orvane::filesystem::path const& startupBundlePath() {
  static orvane::filesystem::path const bundle = orvane::platform::getMainBundlePath();
  return bundle;
}
