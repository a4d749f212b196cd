// Reflective enumerations: REFLECT_ENUM (reflection/reflection.h) declares the enumeration inside
// a companion `<Name>ReflectionInfo` that lists its values and names; toString / fromString work
// on every such enumeration. The tables are immutable function-local statics: thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace reflection {

namespace detail {

// Lets `(EnumValueCapture<E>)Name = 3` evaluate to the enumerator, so that enumerator lists written
// with explicit values can be turned into a value table.
template <class E>
struct EnumValueCapture {
  E value;
  constexpr EnumValueCapture(E v) : value(v) {}
  template <class T>
  constexpr EnumValueCapture& operator=(const T&) {
    return *this;
  }
};

// "Name = 3" -> "Name": the text up to the first space, '=' or end.
constexpr std::string_view enumNameFromText(std::string_view text) {
  const auto end = text.find_first_of(" =");
  return end == std::string_view::npos ? text : text.substr(0, end);
}

}  // namespace detail

// An enumeration declared with REFLECT_ENUM: its companion is found through argument-dependent
// lookup of the hidden friend `_reflectionInfo`.
template <class E>
concept ReflectiveEnum = std::is_enum_v<E> && requires(E e) {
  _reflectionInfo(e);
};

template <ReflectiveEnum E>
using ReflectionInfoOf = decltype(_reflectionInfo(E{}));

// The enumerator names in declaration order, each cut at the first space or '='.
template <ReflectiveEnum E>
const std::vector<std::string>& enumNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> result;
    for (std::string_view text : ReflectionInfoOf<E>::namesInternal()) {
      result.emplace_back(detail::enumNameFromText(text));
    }
    return result;
  }();
  return names;
}

// The name of the first enumerator equal to `value`; "INVALID" when none is.
template <ReflectiveEnum E>
std::string toString(E value) {
  const auto& values = ReflectionInfoOf<E>::values();
  const auto& names = enumNames<E>();
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] == value) return names[i];
  }
  return "INVALID";
}

// Stores the value of the first name that `Compare` finds equal to `text` and returns true;
// returns false and leaves `out` unchanged when none matches. `text` is any string type the
// comparison accepts.
template <ReflectiveEnum E, class Compare, class Text>
bool fromString(const Text& text, E& out) {
  const auto& values = ReflectionInfoOf<E>::values();
  const auto& names = enumNames<E>();
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (Compare{}(names[i], text)) {
      out = values[i];
      return true;
    }
  }
  return false;
}

}  // namespace reflection

#define REFLECTION_DETAIL_PARENS ()
#define REFLECTION_DETAIL_EXPAND(...) \
  REFLECTION_DETAIL_EXPAND4(          \
      REFLECTION_DETAIL_EXPAND4(REFLECTION_DETAIL_EXPAND4(REFLECTION_DETAIL_EXPAND4(__VA_ARGS__))))
#define REFLECTION_DETAIL_EXPAND4(...) \
  REFLECTION_DETAIL_EXPAND3(           \
      REFLECTION_DETAIL_EXPAND3(REFLECTION_DETAIL_EXPAND3(REFLECTION_DETAIL_EXPAND3(__VA_ARGS__))))
#define REFLECTION_DETAIL_EXPAND3(...) \
  REFLECTION_DETAIL_EXPAND2(           \
      REFLECTION_DETAIL_EXPAND2(REFLECTION_DETAIL_EXPAND2(REFLECTION_DETAIL_EXPAND2(__VA_ARGS__))))
#define REFLECTION_DETAIL_EXPAND2(...) \
  REFLECTION_DETAIL_EXPAND1(           \
      REFLECTION_DETAIL_EXPAND1(REFLECTION_DETAIL_EXPAND1(REFLECTION_DETAIL_EXPAND1(__VA_ARGS__))))
#define REFLECTION_DETAIL_EXPAND1(...) __VA_ARGS__

// Applies macro(x) to every argument (up to a few hundred).
#define REFLECTION_DETAIL_FOR_EACH(macro, ...) \
  __VA_OPT__(REFLECTION_DETAIL_EXPAND(REFLECTION_DETAIL_FOR_EACH_HELPER(macro, __VA_ARGS__)))
#define REFLECTION_DETAIL_FOR_EACH_HELPER(macro, a1, ...) \
  macro(a1) __VA_OPT__(REFLECTION_DETAIL_FOR_EACH_AGAIN REFLECTION_DETAIL_PARENS(macro, __VA_ARGS__))
#define REFLECTION_DETAIL_FOR_EACH_AGAIN() REFLECTION_DETAIL_FOR_EACH_HELPER

#define REFLECTION_DETAIL_ENUM_VALUE(e) (((::reflection::detail::EnumValueCapture<_ReflectedEnum>)e).value),
#define REFLECTION_DETAIL_ENUM_TEXT(e) std::string_view(#e),
