// Run-time descriptions of value types: one TypeInfo per type, with a kind-specific descriptor for
// enumerations, optionals, structures, vectors, maps and sets. Descriptions are function-local
// statics, filled once on first use (reflection/registration.h) and never changed afterwards, so
// reading a description that registration has published needs no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "utils/string_utils.h"

namespace Json {
class Value;
}

namespace reflection {

struct TypeInfo;
struct StructInfo;
class EnumTypeInfo;
struct OptionalTypeInfo;
struct StructTypeInfo;
struct VectorTypeInfo;
struct MapTypeInfo;
struct SetTypeInfo;

// Index 0 primitive, 1 enumeration, 2 optional, 3 structure, 4 vector, 5 map, 6 set.
using TypeInfoVariant =
    std::variant<std::monostate, const EnumTypeInfo*, const OptionalTypeInfo*, const StructTypeInfo*,
                 const VectorTypeInfo*, const MapTypeInfo*, const SetTypeInfo*>;

enum class TypeKind : std::size_t {
  Primitive = 0,
  Enumeration = 1,
  Optional = 2,
  Structure = 3,
  Vector = 4,
  Map = 5,
  Set = 6,
};

struct TypeInfo {
  void (*construct)(void* storage) = nullptr;
  void (*destruct)(void* object) = nullptr;
  void (*copy)(void* destination, const void* source) = nullptr;
  void (*move)(void* destination, void* source) = nullptr;
  TypeInfoVariant variant;
  std::uint32_t size = 0;
  std::uint32_t alignment = 0;

  TypeKind kind() const { return static_cast<TypeKind>(variant.index()); }

  // The one description of T. It is filled once T is instantiated (reflection::typeInfo<T>() does
  // both); primitives are recognised by the identity of this object.
  template <class T>
  static TypeInfo& getMutable() {
    static TypeInfo info;
    return info;
  }
};

struct FieldInfo {
  std::string name;
  std::string aliasName;  // empty when none
  const TypeInfo* type = nullptr;
  std::uint32_t offset = 0;
};

struct FieldEntry {
  std::size_t index = 0;  // into StructInfo::fields
  bool isAlias = false;
};

struct StructInfo {
  std::vector<FieldInfo> fields;  // registration (= declaration) order
  const StructInfo* superclass = nullptr;
  // Byte offset of the superclass subobject inside this structure; meaningful with `superclass`.
  std::uint32_t superclassOffset = 0;
  // Fills the object from a JSON string value when set.
  void (*fromString)(void* object, const std::string& text) = nullptr;
  // Run in order on a structure's JSON value before it is read.
  std::vector<std::function<void(Json::Value&)>> valueHooks;
  // Lookup ignores ASCII case; the first entry of a list wins.
  std::map<std::string, std::vector<FieldEntry>, util::CaseInsensitiveLess> names;

  // The field a JSON key selects, or null.
  const FieldInfo* findField(const std::string& key) const;

  template <class T>
  static StructInfo& getMutable() {
    static StructInfo info;
    return info;
  }
};

struct StructTypeInfo {
  const StructInfo* info = nullptr;
  const std::string& (*name)() = nullptr;
};

struct VectorTypeInfo {
  const TypeInfo* element = nullptr;
  std::uint32_t elementSize = 0;
  std::size_t (*size)(const void* container) = nullptr;
  // Null for std::vector<bool>, whose elements have no address; see getBool/setBool.
  void* (*_getElementFunction)(void* container, std::size_t index) = nullptr;
  std::size_t (*append)(void* container) = nullptr;  // appends a default element, returns its index
  void (*resize)(void* container, std::size_t count) = nullptr;
  // Only for std::vector<bool>.
  bool (*getBool)(const void* container, std::size_t index) = nullptr;
  void (*setBool)(void* container, std::size_t index, bool value) = nullptr;
};

struct MapTypeInfo {
  const TypeInfo* value = nullptr;
  std::uint32_t valueSize = 0;
  void* (*valueAt)(void* container, const std::string& key) = nullptr;  // key must be present
  void* (*emplace)(void* container, const std::string& key) = nullptr;  // default value if new
  void (*erase)(void* container, const std::string& key) = nullptr;
  std::vector<std::string> (*keys)(const void* container) = nullptr;  // in map order
  bool (*contains)(const void* container, const std::string& key) = nullptr;
};

struct SetTypeInfo {
  const TypeInfo* element = nullptr;
  std::size_t (*size)(const void* container) = nullptr;
  std::vector<const void*> (*values)(const void* container) = nullptr;  // in set order
  void (*clear)(void* container) = nullptr;
  void (*insert)(void* container, void* element) = nullptr;  // moves from *element
};

struct OptionalTypeInfo {
  const TypeInfo* held = nullptr;
  bool (*hasValue)(const void* optional) = nullptr;
  void* (*value)(void* optional) = nullptr;  // must hold a value
  void (*reset)(void* optional) = nullptr;
  void* (*emplace)(void* optional) = nullptr;  // default value, returns its address
};

class EnumTypeInfo {
 public:
  using Entry = std::pair<std::string, std::uint64_t>;

  virtual ~EnumTypeInfo() = default;
  virtual const std::string& name() const = 0;
  virtual const TypeInfo& underlyingTypeInfo() const = 0;
  virtual const std::vector<Entry>& entries() const = 0;
  // "INVALID" when no enumerator has the value.
  virtual std::string toString(std::uint64_t value) const = 0;
  // False, leaving the object unchanged, when no name matches (ASCII case ignored).
  virtual bool fromString(void* object, const std::string& text) const = 0;
};

}  // namespace reflection
