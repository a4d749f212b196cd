#include "utils/path_sanitizer.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace util {

using orvane::filesystem::path;

bool pathHasPrefix(path const& p, path const& prefix) {
  if (p.components.size() < prefix.components.size()) return false;
  return std::equal(prefix.components.begin(), prefix.components.end(), p.components.begin());
}

PathSanitizer& PathSanitizer::getInstance() {
  // Never destroyed: threads that outlive main() (the report client's queue) may still log paths.
  static PathSanitizer* const instance = new PathSanitizer;
  return *instance;
}

void PathSanitizer::addFilter(path const& prefix, std::string const& token) {
  std::lock_guard lock(mutex_);
  filters_[prefix] = token;
}

std::string PathSanitizer::filter(path const& p) const {
  if (p.empty()) return {};
  {
    std::lock_guard lock(mutex_);
    for (auto const& [prefix, token] : filters_) {
      if (!pathHasPrefix(p, prefix)) continue;
      // The token stands for the prefix's components; the rest of the path follows it. Built
      // from components rather than by cutting text, so that a prefix whose root differs from
      // the path's (roots are not compared) or the empty prefix never eats a separator.
      std::string shown = token;
      auto const rest = std::next(p.components.begin(), static_cast<std::ptrdiff_t>(prefix.components.size()));
      for (auto it = rest; it != p.components.end(); ++it) {
        shown += '/';
        shown += *it;
      }
      return shown;
    }
  }
  path placeholder = path::fromAbstractPath("/" + p.root);
  placeholder.components.emplace_back(DEFAULT_REPLACEMENT);
  if (p.components.empty()) {
    placeholder /= p.root;  // a bare "/" root replaces everything and is shown as "/"
  } else {
    placeholder.components.push_back(p.components.back());
  }
  return placeholder.toUnixyPath();
}

}  // namespace util
