// The type registry: run-time descriptions of structures, enumerations and containers, so that
// generic code (the JSON binding, reflection/json.h) can create, copy, walk and fill objects it
// does not know statically. Descriptions are built lazily, once per type, on first use, from any
// thread; once built they are immutable and read without locks.
//
// Declaring types (the only way a JSON document of the system is described):
//
//   #include "reflection/reflection.h"
//
//   namespace trovel {
//   REFLECT_ENUM(SourceType, int, File, Directory, Link);   // enum class SourceType : int {...}
//
//   struct SourceEntry {
//     REFLECT_FIELD(SourceType, type) = SourceType::File;   // JSON key "type", with a default
//     REFLECT_FIELD(std::string, target);
//     REFLECT_FIELD(std::optional<std::string>, sha1);      // empty optionals are not written
//     REFLECT_FIELD((std::map<std::string, int>), sizes);   // a type with a comma goes in ( )
//     REFLECT_FIELD_MOD(std::string, name, reflection::modifiers::addAliasName("title"));
//   };
//   }  // namespace trovel
//
//   #include "reflection/json.h"                            // reading and writing:
//   reflection::json::ParseRootContext context("ProductManifest.json");
//   trovel::SourceEntry entry;
//   reflection::json::fromString(entry, text, context);     // errors collected in the context
//   Json::Value json = reflection::json::serialize(entry);
//
// REFLECT_FIELD(Type, name)
//   Declares the member `Type name` (a default member initializer may follow the macro) whose JSON
//   key is `name`, matched ignoring ASCII case when read. Fields are read and written in
//   declaration order. Write at most one reflected field per source line (helper names are made
//   from the line number). Type may be any primitive (bool, the integer types including
//   std::int64_t and std::uint64_t, float, double, std::string), a REFLECT_ENUM enumeration,
//   another reflected structure, std::optional<T>, std::vector<T>, std::map<std::string, T> or
//   std::set<T> of those.
// REFLECT_FIELD_MOD(Type, name, modifier)
//   The same, with a modifier applied to the field's FieldInfo once at registration:
//   reflection::modifiers::addAliasName("alias") adds a second key accepted when reading.
// REFLECT_SUPERCLASS(Base)
//   Inside a structure derived from the reflected structure Base: Base's fields are read and
//   written as part of the derived structure's object (after its own fields).
// REFLECT_ENUM(Name, Underlying, Enumerators...)
//   At namespace or class scope: declares `enum class Name : Underlying { Enumerators... }`
//   (explicit values such as `Name = 3` are allowed) and its companion `NameReflectionInfo` with
//   values() and namesInternal(). reflection::toString(value) and
//   reflection::fromString<Name, Compare>(text, value&) work on it, and it can be a field type
//   (written as its enumerator name, read ignoring ASCII case) without any further macro.
//   `Name` is an alias of the enumeration nested in the companion (that is how the helpers find
//   it), so the enumeration cannot be forward-declared.
//
// reflection::typeInfo<T>() gives the filled description of any describable T;
// reflection::registerType<T>() also registers a structure's fields without a caller's instance.
//
// A reflected structure must be default-constructible; building an instance registers it. Each
// REFLECT_FIELD adds a zero-size marker member before the field, so positional aggregate
// initialisation is not available: use designated initialisers (`{.name = "x"}`; g++ 12 -Wextra
// warns about omitted fields that have no default member initializer) or assignment.
// Copying, moving and `operator== = default` work as for plain members.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "reflection/accessors.h"
#include "reflection/enumeration.h"
#include "reflection/registration.h"
#include "reflection/type_info.h"
#include "reflection/visit.h"

#define REFLECTION_DETAIL_CAT_(a, b) a##b
#define REFLECTION_DETAIL_CAT(a, b) REFLECTION_DETAIL_CAT_(a, b)

// (Type) -> Type; Type -> Type.
#define REFLECTION_DETAIL_UNPAREN(x) REFLECTION_DETAIL_UNPAREN_EVAL(REFLECTION_DETAIL_UNPAREN_ISH x)
#define REFLECTION_DETAIL_UNPAREN_ISH(...) REFLECTION_DETAIL_UNPAREN_ISH __VA_ARGS__
#define REFLECTION_DETAIL_UNPAREN_EVAL(...) REFLECTION_DETAIL_UNPAREN_EVAL_(__VA_ARGS__)
#define REFLECTION_DETAIL_UNPAREN_EVAL_(...) REFLECTION_DETAIL_VAN##__VA_ARGS__
#define REFLECTION_DETAIL_VANREFLECTION_DETAIL_UNPAREN_ISH

#define REFLECTION_DETAIL_FIELD(Type, fieldName, modifier, line)                                              \
  static const char* REFLECTION_DETAIL_CAT(_name_, line)() { return #fieldName; }                             \
  static void REFLECTION_DETAIL_CAT(_modifier_, line)(::reflection::FieldInfo & field) { (modifier)(field); } \
  [[no_unique_address]] ::reflection::StructField<REFLECTION_DETAIL_UNPAREN(Type),                            \
                                                  &REFLECTION_DETAIL_CAT(_name_, line)>                       \
      REFLECTION_DETAIL_CAT(_field_, line){this, &this->fieldName, &REFLECTION_DETAIL_CAT(_modifier_, line)}; \
  REFLECTION_DETAIL_UNPAREN(Type) fieldName

#define REFLECT_FIELD(Type, name) REFLECTION_DETAIL_FIELD(Type, name, ::reflection::detail::noModifiers, __LINE__)
#define REFLECT_FIELD_MOD(Type, name, modifier) REFLECTION_DETAIL_FIELD(Type, name, modifier, __LINE__)

#define REFLECT_SUPERCLASS(Base) \
  [[no_unique_address]] ::reflection::detail::SuperclassLink<Base> _superclass_ { this }

#define REFLECT_ENUM(Name, Underlying, ...)                                                                        \
  struct Name##ReflectionInfo {                                                                                    \
    enum class Name : Underlying { __VA_ARGS__ };                                                                  \
    using _ReflectedEnum = Name;                                                                                   \
    static const char* enumName() { return #Name; }                                                                \
    static const std::vector<Name>& values() {                                                                     \
      using enum Name;                                                                                             \
      static const std::vector<Name> table{REFLECTION_DETAIL_FOR_EACH(REFLECTION_DETAIL_ENUM_VALUE, __VA_ARGS__)}; \
      return table;                                                                                                \
    }                                                                                                              \
    static const std::vector<std::string_view>& namesInternal() {                                                  \
      static const std::vector<std::string_view> table{                                                            \
          REFLECTION_DETAIL_FOR_EACH(REFLECTION_DETAIL_ENUM_TEXT, __VA_ARGS__)};                                   \
      return table;                                                                                                \
    }                                                                                                              \
    friend constexpr Name##ReflectionInfo _reflectionInfo(Name) { return {}; }                                     \
  };                                                                                                               \
  using Name = Name##ReflectionInfo::Name
