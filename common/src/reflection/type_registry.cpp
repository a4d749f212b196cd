/*
 * Fills and searches the descriptions that the registration templates hand over. A field is first
 * appended to its structure, then entered by index in a name table, which findField later
 * consults. These functions take no lock themselves and rely on their callers for that.
 */
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "reflection/reflection.h"

namespace reflection {

const FieldInfo* StructInfo::findField(const std::string& key) const {
  const auto found = names.find(key);
  if (found == names.end() || found->second.empty()) return nullptr;
  return &fields[found->second.front().index];
}

namespace detail {

void _registerTypeInfo(TypeInfo& info, void (*construct)(void*), void (*destruct)(void*),
                       void (*copy)(void*, const void*), void (*move)(void*, void*), std::uint32_t size,
                       std::uint32_t alignment, TypeInfoVariant variant) {
  info.construct = construct;
  info.destruct = destruct;
  info.copy = copy;
  info.move = move;
  info.size = size;
  info.alignment = alignment;
  info.variant = variant;
}

FieldInfo& _createFieldInfo(StructInfo& info, const char* name, const TypeInfo& type, std::uint32_t offset) {
  FieldInfo& field = info.fields.emplace_back();
  field.name = name;
  field.type = &type;
  field.offset = offset;
  return field;
}

void _registerFieldInfo(const FieldInfo& field, StructInfo& info) {
  // Pointer subtraction gives the index, so `field` must be an element of info.fields, not a copy.
  // An index stays right when the vector reallocates.
  const std::size_t index = static_cast<std::size_t>(&field - info.fields.data());
  auto& own = info.names[field.name];
  // Goes to the front so that a field's own name beats an alias: if an earlier field has alias
  // "id", a later field named "id" is still the one found.
  own.insert(own.begin(), FieldEntry{index, false});
  if (!field.aliasName.empty()) {
    info.names[field.aliasName].push_back(FieldEntry{index, true});
  }
}

void _registerSuperclass(StructInfo& info, const StructInfo& base, std::uint32_t offset) {
  info.superclass = &base;
  info.superclassOffset = offset;
}

std::string _cleanTypename(const char* mangled) {
  int status = 0;
  // The demangler allocates its result with malloc, hence std::free as the deleter. On failure the
  // mangled name is used instead.
  std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                        &std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  const std::string structWord = "struct ";
  for (auto at = name.find(structWord); at != std::string::npos; at = name.find(structWord, at)) {
    name.erase(at, structWord.size());
  }
  // "app::Outer::Inner" becomes "Inner"; a name without a colon is kept whole.
  const auto lastColon = name.rfind(':');
  if (lastColon != std::string::npos) name.erase(0, lastColon + 1);
  return name;
}

}  // namespace detail
}  // namespace reflection
