/*
 * Reads and writes enumerations whose type is known only at run time: pattern::visit applies a
 * functor to the object as its underlying integer type.
 */
#include "reflection/accessors.h"

#include <type_traits>

#include "reflection/visit.h"

namespace reflection {
namespace {

struct EnumReader {
  template <class T>
  std::uint64_t operator()(T&& value) const {
    if constexpr (std::is_integral_v<std::remove_cvref_t<T>>) {
      // Negative values are sign-extended, so -1 reads as all 64 bits set; narrowing in EnumWriter
      // restores it.
      return static_cast<std::uint64_t>(value);
    } else {
      return 0;  // an enumeration's underlying type is always integral
    }
  }
};

struct EnumWriter {
  std::uint64_t value;
  template <class T>
  void operator()(T&& target) const {
    using U = std::remove_cvref_t<T>;
    // Const or non-integral targets are skipped silently, and the assignment is not even compiled
    // for them.
    if constexpr (std::is_integral_v<U> && !std::is_const_v<std::remove_reference_t<T>>) {
      target = static_cast<U>(value);
    }
  }
};

}  // namespace

std::uint64_t EnumAccessor::read() const { return pattern::visit(EnumReader{}, object_, type_->underlyingTypeInfo()); }

void EnumAccessor::write(std::uint64_t value) const {
  pattern::visit(EnumWriter{value}, object_, type_->underlyingTypeInfo());
}

}  // namespace reflection
