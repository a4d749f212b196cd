#include "utils/path_sanitizer.h"

#include <cstddef>

namespace util {

using orvane::filesystem::path;

bool pathHasPrefix(path const& p, path const& prefix) {
  if (p.components.size() < prefix.components.size()) return false;
  for (std::size_t i = 0; i < prefix.components.size(); ++i) {
    if (p.components[i] != prefix.components[i]) return false;
  }
  return true;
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
      for (std::size_t i = prefix.components.size(); i < p.components.size(); ++i) {
        shown += '/';
        shown += p.components[i];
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
