// Typed views over raw memory: each pairs an object's address with its description. They do not
// own the object; they are as thread-safe as the object they view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reflection/type_info.h"

namespace reflection {

class StructAccessor {
 public:
  StructAccessor(void* object, const StructTypeInfo& type) : object_(object), info_(type.info), type_(&type) {}
  // A view of a superclass part, which has no name operation of its own.
  StructAccessor(void* object, const StructInfo& info) : object_(object), info_(&info) {}

  const StructInfo& info() const { return *info_; }
  // The structure's name; empty for a superclass view.
  std::string name() const { return type_ ? type_->name() : std::string(); }
  bool hasFromString() const { return info_->fromString != nullptr; }
  void fromString(const std::string& text) const { info_->fromString(object_, text); }
  void* data() const { return object_; }
  void* fieldAddress(const FieldInfo& field) const { return static_cast<char*>(object_) + field.offset; }
  bool hasSuperclass() const { return info_->superclass != nullptr; }
  StructAccessor superclass() const {
    return StructAccessor(static_cast<char*>(object_) + info_->superclassOffset, *info_->superclass);
  }

 private:
  void* object_;
  const StructInfo* info_;
  const StructTypeInfo* type_ = nullptr;
};

class VectorAccessor {
 public:
  VectorAccessor(void* container, const VectorTypeInfo& type) : container_(container), type_(&type) {}

  std::size_t size() const { return type_->size(container_); }
  // Not for std::vector<bool> (isBoolVector()).
  void* operator[](std::size_t index) const { return type_->_getElementFunction(container_, index); }
  void resize(std::size_t count) const { type_->resize(container_, count); }
  std::size_t append() const { return type_->append(container_); }
  const TypeInfo& getElementTypeInfo() const { return *type_->element; }
  bool isBoolVector() const { return type_->getBool != nullptr; }
  bool getBool(std::size_t index) const { return type_->getBool(container_, index); }
  void setBool(std::size_t index, bool value) const { type_->setBool(container_, index, value); }

 private:
  void* container_;
  const VectorTypeInfo* type_;
};

class MapAccessor {
 public:
  MapAccessor(void* container, const MapTypeInfo& type) : container_(container), type_(&type) {}

  std::vector<std::string> keys() const { return type_->keys(container_); }
  bool contains(const std::string& key) const { return type_->contains(container_, key); }
  // The key must be present.
  void* operator[](const std::string& key) const { return type_->valueAt(container_, key); }
  // The entry for `key`, default-constructed when it was missing.
  void* emplace(const std::string& key) const { return type_->emplace(container_, key); }
  void erase(const std::string& key) const { type_->erase(container_, key); }
  const TypeInfo& getElementTypeInfo() const { return *type_->value; }

 private:
  void* container_;
  const MapTypeInfo* type_;
};

class SetAccessor {
 public:
  SetAccessor(void* container, const SetTypeInfo& type) : container_(container), type_(&type) {}

  std::vector<const void*> values() const { return type_->values(container_); }
  std::size_t size() const { return type_->size(container_); }
  void clear() const { type_->clear(container_); }
  // Moves the element at `element` into the set.
  void insert(void* element) const { type_->insert(container_, element); }
  const TypeInfo& getElementTypeInfo() const { return *type_->element; }

 private:
  void* container_;
  const SetTypeInfo* type_;
};

class OptionalAccessor {
 public:
  OptionalAccessor(void* optional, const OptionalTypeInfo& type) : optional_(optional), type_(&type) {}

  explicit operator bool() const { return type_->hasValue(optional_); }
  // The held value; the optional must hold one.
  void* operator*() const { return type_->value(optional_); }
  void* emplace() const { return type_->emplace(optional_); }
  OptionalAccessor& operator=(std::nullopt_t) {
    type_->reset(optional_);
    return *this;
  }
  const TypeInfo& getHeldTypeInfo() const { return *type_->held; }

 private:
  void* optional_;
  const OptionalTypeInfo* type_;
};

class EnumAccessor {
 public:
  EnumAccessor(void* object, const EnumTypeInfo& type) : object_(object), type_(&type) {}

  // The value through the underlying integer type, widened to 64 bits.
  std::uint64_t read() const;
  // Stores `value` narrowed to the underlying integer type.
  void write(std::uint64_t value) const;
  void* data() const { return object_; }
  const EnumTypeInfo& info() const { return *type_; }
  // "INVALID" for a value without a name.
  std::string toString() const { return type_->toString(read()); }
  // False, leaving the value unchanged, when no name matches ignoring ASCII case.
  bool fromString(const std::string& text) const { return type_->fromString(object_, text); }

 private:
  void* object_;
  const EnumTypeInfo* type_;
};

}  // namespace reflection
