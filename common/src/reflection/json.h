// The JSON binding: converts any type described by the type registry (reflection/reflection.h)
// to and from a jsoncpp value. Reading never stops at the first problem: every member and
// element is visited and each problem is stored in the parse context as (location, message),
// for example ("ProductManifest.json.files[lib/core.so].downloads[raw].size", "Expected integer").
// No function here throws. Contexts belong to one parse on one thread; the descriptions used
// are shared and read-only.
#pragma once

#include <json/value.h>

#include <string>
#include <string_view>

#include "reflection/parse_context.h"
#include "reflection/registration.h"
#include "reflection/type_info.h"

namespace reflection::json {

// The JSON of the object at `object`: structures as objects without their null-valued fields
// (empty optionals, empty maps), enumerations as names, containers as arrays and objects.
Json::Value serialize(const TypeInfo& type, const void* object);

// Fills the existing object from `value`; fields whose keys are absent keep their values. Errors
// go to `context`. The value is mutable because a structure's value hooks may rewrite it.
void deserialize(const TypeInfo& type, void* object, Json::Value& value, ParseContext& context);

// Parses `text` (comments accepted, text after the root value ignored, a key repeated within one
// object rejected). On failure the reader's error text is stored at the context's location and
// the null or partial value is returned.
Json::Value valueFromString(std::string_view text, ParseContext& context);

// valueFromString followed by deserialize; after a syntax error (the one error stored) the object
// is left as it was.
void fromStringImpl(void* object, const TypeInfo& type, const std::string& text, ParseContext& context);

template <class ReflectedStruct>
void fromString(ReflectedStruct& object, const TypeInfo& type, const std::string& text, ParseContext& context) {
  fromStringImpl(&object, type, text, context);
}

// Typed forms of the above.
template <class T>
Json::Value serialize(const T& object) {
  return serialize(typeInfo<T>(), &object);
}

template <class T>
void deserialize(T& object, Json::Value& value, ParseContext& context) {
  deserialize(typeInfo<T>(), &object, value, context);
}

template <class T>
void fromString(T& object, const std::string& text, ParseContext& context) {
  fromStringImpl(&object, typeInfo<T>(), text, context);
}

}  // namespace reflection::json
