// Dispatch on a description's kind: pattern::visit calls the visitor with the matching accessor,
// or, for a primitive, with a reference of its C++ type. Stateless; thread-safe.
#pragma once

#include <string>
#include <type_traits>
#include <variant>

#include "reflection/accessors.h"
#include "reflection/type_info.h"

namespace reflection::pattern {

// A primitive of none of the listed types (for example long double).
struct UnknownPrimitive {
  void* object;
  const TypeInfo* type;
};

// Compares a primitive's TypeInfo with those of the listed types, in order, and calls the
// visitor with a reference of the first match. `long` and `unsigned long` (the 64-bit integer
// types of this platform's <cstdint>) follow the list of the portable types.
struct EnumeratedTypeVisitor {
  template <class R, class Visitor>
  static R visit(Visitor& visitor, void* object, const TypeInfo& type) {
    return dispatch<R, bool, char, signed char, unsigned char, short, unsigned short, int, unsigned int, long long,
                    unsigned long long, float, double, std::string, long, unsigned long>(visitor, object, type);
  }

 private:
  template <class R, class T, class... Rest, class Visitor>
  static R dispatch(Visitor& visitor, void* object, const TypeInfo& type) {
    if (&type == &TypeInfo::getMutable<T>()) return visitor(*static_cast<T*>(object));
    if constexpr (sizeof...(Rest) > 0) {
      return dispatch<R, Rest...>(visitor, object, type);
    } else {
      return visitor(UnknownPrimitive{object, &type});
    }
  }
};

// Calls `visitor` with the accessor (or primitive reference) for the object at `object`. Every
// overload of the visitor must return the same type.
template <class Visitor>
decltype(auto) visit(Visitor&& visitor, void* object, const TypeInfo& type) {
  using R = std::invoke_result_t<Visitor&, bool&>;
  switch (type.variant.index()) {
    case 1:
      return static_cast<R>(visitor(EnumAccessor(object, *std::get<1>(type.variant))));
    case 2:
      return static_cast<R>(visitor(OptionalAccessor(object, *std::get<2>(type.variant))));
    case 3:
      return static_cast<R>(visitor(StructAccessor(object, *std::get<3>(type.variant))));
    case 4:
      return static_cast<R>(visitor(VectorAccessor(object, *std::get<4>(type.variant))));
    case 5:
      return static_cast<R>(visitor(MapAccessor(object, *std::get<5>(type.variant))));
    case 6:
      return static_cast<R>(visitor(SetAccessor(object, *std::get<6>(type.variant))));
    default:
      return EnumeratedTypeVisitor::visit<R>(visitor, object, type);
  }
}

}  // namespace reflection::pattern
