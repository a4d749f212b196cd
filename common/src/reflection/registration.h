// Lazy, once-only registration of type descriptions. reflection::typeInfo<T>() returns the filled
// TypeInfo of T; reflected structures register their fields when their first instance is built
// (the member markers declared by REFLECT_FIELD). Every Instantiator<T> and every field holds a
// mutex of its own while it registers; descriptors are function-local statics. Safe from any
// thread; the descriptions read afterwards are immutable.
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "reflection/enumeration.h"
#include "reflection/type_info.h"

namespace reflection {

// Declared ahead of its definition at the end because the descriptor builders below call it for
// element, value and underlying types.
template <class T>
const TypeInfo& typeInfo();

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsStringMap : std::false_type {};
// Matches only maps keyed by std::string. A map with another key type is none of the listed
// containers, so StructureType accepts it as a plain class.
template <class V, class C, class A>
struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};

template <class T>
struct IsSet : std::false_type {};
template <class T, class C, class A>
struct IsSet<std::set<T, C, A>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
concept PrimitiveType = std::is_arithmetic_v<T> || std::is_same_v<T, std::string>;

template <class T>
concept StructureType = std::is_class_v<T> && !PrimitiveType<T> && !IsVector<T>::value && !IsStringMap<T>::value &&
                        !IsSet<T>::value && !IsOptional<T>::value;

// `void(Type)` -> Type, so that a field type containing a comma can be given in parentheses.
template <class T>
struct ParenthesizedType;
// T is deduced from a function parameter, so the language's parameter adjustments apply: top-level
// const is dropped and an array type becomes a pointer.
template <class T>
struct ParenthesizedType<void(T)> {
  using type = T;
};

void _registerTypeInfo(TypeInfo& info, void (*construct)(void*), void (*destruct)(void*),
                       void (*copy)(void*, const void*), void (*move)(void*, void*), std::uint32_t size,
                       std::uint32_t alignment, TypeInfoVariant variant);

// Appends a field to `info.fields` and returns it.
FieldInfo& _createFieldInfo(StructInfo& info, const char* name, const TypeInfo& type, std::uint32_t offset);

// Enters the field's own name at the front of its list and its alias at the back of the alias's.
void _registerFieldInfo(const FieldInfo& field, StructInfo& info);

// The demangled name with every "struct " removed and everything up to the last ':' cut away.
std::string _cleanTypename(const char* mangled);

// Stands in for a field without modifiers; _registerStructField calls its modifier without a null
// check, so some function must be passed.
inline void noModifiers(FieldInfo&) {}

// Value-initialises, so arithmetic types start at zero. The storage must be large enough and
// aligned for T. For a reflected structure this construction also runs its field markers.
template <class T>
void constructObject(void* storage) {
  ::new (storage) T();
}
template <class T>
void destructObject(void* object) {
  static_cast<T*>(object)->~T();
}
// Assigns rather than constructs, so the destination must already hold a live T; on raw storage
// constructObject has to run first. The same goes for moveObject.
template <class T>
void copyObject(void* destination, const void* source) {
  *static_cast<T*>(destination) = *static_cast<const T*>(source);
}
template <class T>
void moveObject(void* destination, void* source) {
  *static_cast<T*>(destination) = std::move(*static_cast<T*>(source));
}

template <ReflectiveEnum E>
class EnumTypeInfoImpl final : public EnumTypeInfo {
 public:
  using Underlying = std::underlying_type_t<E>;

  EnumTypeInfoImpl() : name_(ReflectionInfoOf<E>::enumName()) { initalizeEntries(); }

  const std::string& name() const override { return name_; }
  const TypeInfo& underlyingTypeInfo() const override { return typeInfo<Underlying>(); }
  const std::vector<Entry>& entries() const override { return entries_; }

  // Scans in declaration-table order, so of two enumerators sharing a value the first one gives
  // the name. The caller must widen the value the same way as initalizeEntries does.
  std::string toString(std::uint64_t value) const override {
    for (const auto& [name, entryValue] : entries_) {
      if (entryValue == value) return name;
    }
    return "INVALID";
  }

  bool fromString(void* object, const std::string& text) const override {
    return reflection::fromString<E, util::CaseInsensitiveCompare>(text, *static_cast<E*>(object));
  }

 private:
  void initalizeEntries() {
    const auto& values = ReflectionInfoOf<E>::values();
    const auto& names = enumNames<E>();
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Widening goes through the underlying type, so negative values are sign-extended: -1 in an
      // int8_t enumeration is stored as 18446744073709551615, not 255.
      entries_.emplace_back(names[i], static_cast<std::uint64_t>(static_cast<Underlying>(values[i])));
    }
  }

  std::string name_;
  std::vector<Entry> entries_;
};

}  // namespace detail

// The name is worked out on the first call and the reference stays valid afterwards.
// StructTypeInfo stores this function's address, so registering a structure does not demangle
// anything.
template <class T>
const std::string& _getTypename() {
  static const std::string name = detail::_cleanTypename(typeid(T).name());
  return name;
}

namespace detail {

template <class T>
const StructTypeInfo* _getStructTypeInfo() {
  // Keeps the address of the StructInfo, not a copy, so fields registered later show up through
  // this descriptor. Nothing here visits the fields, which ends the recursion for a structure that
  // contains a vector of itself.
  static const StructTypeInfo info{&StructInfo::getMutable<T>(), &_getTypename<T>};
  return &info;
}

template <class V>
const VectorTypeInfo* _getVectorTypeInfo() {
  using E = typename V::value_type;
  static const VectorTypeInfo info = [] {
    VectorTypeInfo result;
    // Registers the element type first, while this static is still being initialised; nested
    // containers such as a vector of vectors recurse here one level at a time.
    result.element = &typeInfo<E>();
    result.elementSize = sizeof(E);
    result.size = [](const void* c) { return static_cast<const V*>(c)->size(); };
    // Returns the index instead of the address so that it also works for bool elements: appending
    // to a vector of 2 gives size 3 and returns 2.
    result.append = [](void* c) {
      auto& v = *static_cast<V*>(c);
      v.emplace_back();
      return v.size() - 1;
    };
    result.resize = [](void* c, std::size_t count) { static_cast<V*>(c)->resize(count); };
    // Indexing std::vector<bool> yields a temporary proxy, so elements are read and written by
    // value through this pair, and _getElementFunction stays null. For other elements the pair
    // stays null instead.
    if constexpr (std::is_same_v<E, bool>) {
      result.getBool = [](const void* c, std::size_t i) -> bool { return (*static_cast<const V*>(c))[i]; };
      result.setBool = [](void* c, std::size_t i, bool value) { (*static_cast<V*>(c))[i] = value; };
    } else {
      // The index is not checked, and the returned address is good only until an append or resize
      // reallocates the vector.
      result._getElementFunction = [](void* c, std::size_t i) -> void* { return &(*static_cast<V*>(c))[i]; };
    }
    return result;
  }();
  return &info;
}

template <class M>
const MapTypeInfo* _getMapTypeInfo() {
  using V = typename M::mapped_type;
  static const MapTypeInfo info = [] {
    MapTypeInfo result;
    result.value = &typeInfo<V>();
    result.valueSize = sizeof(V);
    result.valueAt = [](void* c, const std::string& key) -> void* { return &static_cast<M*>(c)->find(key)->second; };
    // try_emplace leaves the value of an existing key untouched. Map nodes do not move, so the
    // returned address survives later insertions.
    result.emplace = [](void* c, const std::string& key) -> void* {
      return &static_cast<M*>(c)->try_emplace(key).first->second;
    };
    result.erase = [](void* c, const std::string& key) { static_cast<M*>(c)->erase(key); };
    result.keys = [](const void* c) {
      std::vector<std::string> keys;
      for (const auto& entry : *static_cast<const M*>(c)) keys.push_back(entry.first);
      return keys;
    };
    result.contains = [](const void* c, const std::string& key) { return static_cast<const M*>(c)->contains(key); };
    return result;
  }();
  return &info;
}

template <class S>
const SetTypeInfo* _getSetTypeInfo() {
  using E = typename S::value_type;
  static const SetTypeInfo info = [] {
    SetTypeInfo result;
    result.element = &typeInfo<E>();
    result.size = [](const void* c) { return static_cast<const S*>(c)->size(); };
    // The pointers refer to the elements inside the set and dangle once these are erased. They are
    // const because changing an element in place could break the set's order.
    result.values = [](const void* c) {
      std::vector<const void*> values;
      for (const auto& element : *static_cast<const S*>(c)) values.push_back(&element);
      return values;
    };
    result.clear = [](void* c) { static_cast<S*>(c)->clear(); };
    // An equal element already in the set stays and the new one is not added; either way the
    // caller should treat *e as moved from.
    result.insert = [](void* c, void* e) { static_cast<S*>(c)->insert(std::move(*static_cast<E*>(e))); };
    return result;
  }();
  return &info;
}

template <class O>
const OptionalTypeInfo* _getOptionalTypeInfo() {
  using H = typename O::value_type;
  static const OptionalTypeInfo info = [] {
    OptionalTypeInfo result;
    result.held = &typeInfo<H>();
    result.hasValue = [](const void* o) { return static_cast<const O*>(o)->has_value(); };
    // The inner star gives the optional, the outer one its held value, whose address is returned;
    // emptiness is not checked here.
    result.value = [](void* o) -> void* { return &**static_cast<O*>(o); };
    result.reset = [](void* o) { static_cast<O*>(o)->reset(); };
    // Destroys a value already held before building the new one, so addresses obtained earlier
    // from `value` must not be used any more.
    result.emplace = [](void* o) -> void* { return &static_cast<O*>(o)->emplace(); };
    return result;
  }();
  return &info;
}

template <ReflectiveEnum E>
const EnumTypeInfo* _getEnumTypeInfo() {
  static const EnumTypeInfoImpl<E> info;
  return &info;
}

template <class T>
void _registerTypeInfo() {
  TypeInfoVariant variant;
  if constexpr (std::is_enum_v<T>) {
    static_assert(ReflectiveEnum<T>, "declare the enumeration with REFLECT_ENUM");
    variant = _getEnumTypeInfo<T>();
  } else if constexpr (IsOptional<T>::value) {
    variant = _getOptionalTypeInfo<T>();
  } else if constexpr (IsVector<T>::value) {
    variant = _getVectorTypeInfo<T>();
  } else if constexpr (IsStringMap<T>::value) {
    variant = _getMapTypeInfo<T>();
  } else if constexpr (IsSet<T>::value) {
    variant = _getSetTypeInfo<T>();
  } else if constexpr (StructureType<T>) {
    variant = _getStructTypeInfo<T>();
  } else {
    static_assert(PrimitiveType<T>, "not a type the registry can describe");
  }
  _registerTypeInfo(TypeInfo::getMutable<T>(), &constructObject<T>, &destructObject<T>, &copyObject<T>, &moveObject<T>,
                    static_cast<std::uint32_t>(sizeof(T)), static_cast<std::uint32_t>(alignof(T)), variant);
}

// A registration step that runs once per process.
struct OnceFlag {
  std::mutex mutex;
  std::atomic<bool> done{false};
};

// Runs `work` unless it has run for `once` already; a concurrent caller waits until it has.
template <class Work>
void runOnce(OnceFlag& once, Work&& work) {
  if (once.done.load(std::memory_order_acquire)) return;
  std::lock_guard lock(once.mutex);
  if (once.done.load(std::memory_order_relaxed)) return;
  std::forward<Work>(work)();
  once.done.store(true, std::memory_order_release);
}

// Constructing one makes sure the TypeInfo of T is filled; only the first construction works.
template <class T>
struct Instantiator {
  Instantiator() {
    static OnceFlag once;
    runOnce(once, [] { _registerTypeInfo<T>(); });
  }
};

// Expects the member to lie inside the object: addresses 0x1000 and 0x1018 give 24. The
// subtraction is done on integers, and the result is narrowed to 32 bits.
inline std::uint32_t byteOffset(const void* object, const void* member) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(member) -
                                    reinterpret_cast<std::uintptr_t>(object));
}

// Creates the field, lets the modifier change it, then indexes its names. The modifier has to come
// before _registerFieldInfo, which reads aliasName. `field` points into info.fields, so it is
// valid only until the next field of S is appended.
template <class S, class F>
void _registerStructField(std::uint32_t offset, const char* name, void (*modifier)(FieldInfo&)) {
  Instantiator<S>{};
  StructInfo& info = StructInfo::getMutable<S>();
  // The TypeInfo of F may still be unfilled here; only its address is stored, and that never
  // changes. Instantiator<F> fills it below.
  FieldInfo& field = _createFieldInfo(info, name, TypeInfo::getMutable<F>(), offset);
  modifier(field);
  _registerFieldInfo(field, info);
  Instantiator<F>{};
  if constexpr (StructureType<F>) {
    // Building an F runs its own markers, so F must be default-constructible. Vectors, maps and
    // optionals do not get here, so the fields of a structure inside them wait until an instance
    // of it is built.
    [[maybe_unused]] F registersFieldsOfF{};
  }
}

// Links S to its reflected base B once (REFLECT_SUPERCLASS).
void _registerSuperclass(StructInfo& info, const StructInfo& base, std::uint32_t offset);

template <class B>
struct SuperclassLink {
  template <class S>
  explicit SuperclassLink(const S* self) {
    static_assert(std::is_base_of_v<B, S>, "REFLECT_SUPERCLASS names a class that is not a base");
    static OnceFlag once;
    runOnce(once, [self] {
      Instantiator<S>{};
      Instantiator<B>{};
      _registerSuperclass(StructInfo::getMutable<S>(), StructInfo::getMutable<B>(),
                          byteOffset(self, static_cast<const B*>(self)));
    });
  }
  friend constexpr bool operator==(const SuperclassLink&, const SuperclassLink&) { return true; }
  friend constexpr std::strong_ordering operator<=>(const SuperclassLink&, const SuperclassLink&) {
    return std::strong_ordering::equal;
  }
};

}  // namespace detail

namespace modifiers {

// Carries a string, so it cannot itself become the plain function pointer StructField takes; a
// function has to wrap the call. An empty alias registers no second key.
struct AliasModifier {
  std::string alias;
  void operator()(FieldInfo& field) const { field.aliasName = alias; }
};

// A second JSON key accepted when reading the field.
inline AliasModifier addAliasName(std::string alias) { return AliasModifier{std::move(alias)}; }

}  // namespace modifiers

// The zero-size member REFLECT_FIELD places before each reflected field. `NameFn` is the field's
// `_name_<line>` function, unique per structure and field, so each field has its own once-flag.
template <class F, const char* (*NameFn)()>
struct StructField {
  template <class S>
  StructField(const S* object, const F* field, void (*modifier)(FieldInfo&)) {
    ensureFieldRegistered(object, field, modifier);
  }

  template <class S>
  static void ensureFieldRegistered(const S* object, const F* field, void (*modifier)(FieldInfo&)) {
    static detail::OnceFlag once;
    detail::runOnce(once, [object, field, modifier] {
      detail::_registerStructField<S, F>(detail::byteOffset(object, field), NameFn(), modifier);
    });
  }

  // Markers never make two objects differ.
  friend constexpr bool operator==(const StructField&, const StructField&) { return true; }
  friend constexpr std::strong_ordering operator<=>(const StructField&, const StructField&) {
    return std::strong_ordering::equal;
  }
};

// The filled TypeInfo of T (its fields are registered once an instance of T has been built).
template <class T>
const TypeInfo& typeInfo() {
  // Must come before the return, since getMutable alone would hand out a description whose
  // function pointers are still null.
  detail::Instantiator<T>{};
  return TypeInfo::getMutable<T>();
}

// Registers T and, for a structure, all of its fields (and those of its field structures).
template <class T>
const TypeInfo& registerType() {
  detail::Instantiator<T>{};
  if constexpr (detail::StructureType<T>) {
    // The temporary exists only to run T's field markers, which typeInfo<T>() does not do; T must
    // be default-constructible.
    [[maybe_unused]] T registersFields{};
  }
  return TypeInfo::getMutable<T>();
}

}  // namespace reflection
