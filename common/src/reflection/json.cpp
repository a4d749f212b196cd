#include "reflection/json.h"

#include <json/reader.h>

#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>

#include "reflection/visit.h"

namespace reflection::json {
namespace {

// ±2^63 and 2^64, exactly representable as doubles.
constexpr double kTwoPow63 = 0x1p63;
constexpr double kTwoPow64 = 0x1p64;

// A JSON number as a 64-bit signed integer, a fraction cut off toward zero; nullopt when it lies
// outside the 64-bit range (a double converted there would be undefined behaviour).
std::optional<std::int64_t> toInt64(const Json::Value& value) {
  // Integers are handled apart from doubles because a double holds only 53 significant bits and
  // would round large values.
  switch (value.type()) {
    case Json::intValue:
      return value.asLargestInt();
    case Json::uintValue: {
      const Json::LargestUInt u = value.asLargestUInt();
      // For example, 9223372036854775808 (2^63) is refused here, as it is one more than the signed
      // maximum.
      if (u > static_cast<Json::LargestUInt>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    default: {
      const double d = value.asDouble();
      // The lower bound is inclusive and the upper one exclusive: -2^63 fits, 2^63 does not. The
      // negated form makes NaN fail too; 2.9 passes and becomes 2.
      if (!(d >= -kTwoPow63 && d < kTwoPow63)) return std::nullopt;  // also NaN
      return static_cast<std::int64_t>(d);
    }
  }
}

// The same for 64-bit unsigned integers; nullopt for a negative number and beyond 2^64 - 1.
std::optional<std::uint64_t> toUInt64(const Json::Value& value) {
  switch (value.type()) {
    case Json::intValue: {
      const Json::LargestInt i = value.asLargestInt();
      if (i < 0) return std::nullopt;
      return static_cast<std::uint64_t>(i);
    }
    case Json::uintValue:
      return value.asLargestUInt();
    default: {
      const double d = value.asDouble();
      // -0.5 passes and truncates to 0, while -1.0 is refused.
      if (!(d > -1.0 && d < kTwoPow64)) return std::nullopt;  // below -1 the truncation is negative
      return static_cast<std::uint64_t>(d);
    }
  }
}

struct ToJson {
  // Walks from the object's own type up through its superclasses, putting all their fields into
  // one flat JSON object. The result starts as an object, so a structure with nothing to write
  // gives {} and not null.
  Json::Value operator()(const StructAccessor& object) const {
    Json::Value result(Json::objectValue);
    for (StructAccessor part = object;; part = part.superclass()) {
      for (const FieldInfo& field : part.info().fields) {
        Json::Value member = serialize(*field.type, part.fieldAddress(field));
        if (!member.isNull()) result[field.name] = std::move(member);
      }
      if (!part.hasSuperclass()) break;
    }
    return result;
  }

  Json::Value operator()(const EnumAccessor& object) const { return Json::Value(object.toString()); }

  Json::Value operator()(const OptionalAccessor& object) const {
    // An empty optional becomes null, which an enclosing structure or map then leaves out.
    return object ? serialize(object.getHeldTypeInfo(), *object) : Json::Value();
  }

  Json::Value operator()(const VectorAccessor& object) const {
    // Starting as an array makes an empty vector [] and not null, so its field is still written.
    Json::Value result(Json::arrayValue);
    const std::size_t size = object.size();
    for (std::size_t i = 0; i < size; ++i) {
      // std::vector<bool> packs its elements as bits that have no address, so they are read by
      // value. Null elements are kept, since dropping one would shift the later indexes.
      result.append(object.isBoolVector() ? Json::Value(object.getBool(i))
                                          : serialize(object.getElementTypeInfo(), object[i]));
    }
    return result;
  }

  Json::Value operator()(const MapAccessor& object) const {
    Json::Value result;  // stays null when no member is written
    for (const std::string& key : object.keys()) {
      Json::Value member = serialize(object.getElementTypeInfo(), object[key]);
      if (!member.isNull()) result[key] = std::move(member);
    }
    return result;
  }

  Json::Value operator()(const SetAccessor& object) const {
    Json::Value result(Json::arrayValue);
    for (const void* element : object.values()) {
      result.append(serialize(object.getElementTypeInfo(), element));
    }
    return result;
  }

  // The null result makes an enclosing structure omit the field.
  Json::Value operator()(const pattern::UnknownPrimitive&) const { return Json::Value(); }

  template <class T>
  Json::Value operator()(const T& value) const {
    // The order of these tests matters. bool is itself an integral type, and unsigned int and the
    // 64-bit types must be taken before the general integral branch, whose cast to Int would
    // change a value such as 3000000000. The casts also settle which Json::Value constructor is
    // used.
    if constexpr (std::is_same_v<T, bool>) {
      return Json::Value(value);
    } else if constexpr (std::is_same_v<T, unsigned int>) {
      return Json::Value(static_cast<Json::UInt>(value));
    } else if constexpr (std::is_same_v<T, long long> || std::is_same_v<T, long>) {
      return Json::Value(static_cast<Json::Int64>(value));
    } else if constexpr (std::is_same_v<T, unsigned long long> || std::is_same_v<T, unsigned long>) {
      return Json::Value(static_cast<Json::UInt64>(value));
    } else if constexpr (std::is_integral_v<T>) {  // char, signed/unsigned char, short, unsigned short, int
      // Character types are written as numbers, so 'A' gives 65.
      return Json::Value(static_cast<Json::Int>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
      return Json::Value(static_cast<double>(value));
    } else {
      static_assert(std::is_same_v<T, std::string>);
      return Json::Value(value);
    }
  }
};

// The fragment refers to the key and runs only when an error needs the location, so the key must
// outlive the context. The same holds for keyFragment; indexFragment copies its number.
ParseContext::Fragment memberFragment(const std::string& key) {
  return [&key] { return "." + key; };
}

ParseContext::Fragment indexFragment(std::size_t index) {
  return [index] { return "[" + std::to_string(index) + "]"; };
}

ParseContext::Fragment keyFragment(const std::string& key) {
  return [&key] { return "[" + key + "]"; };
}

// Used by staging contexts, which stand at the same position as their container and must add
// nothing to the location.
ParseContext::Fragment emptyFragment() {
  return [] { return std::string(); };
}

struct FromJson {
  Json::Value& value;
  ParseContext& context;

  void operator()(const StructAccessor& object) const {
    const StructInfo& info = object.info();
    // Hooks run before the type checks, so they may change the value's kind as well as its
    // content.
    for (const auto& hook : info.valueHooks) hook(value);
    if (value.isString() && object.hasFromString()) {
      object.fromString(value.asString());
      return;
    }
    if (!value.isObject()) {
      context.storeError(ParseContext::EXPECTED_OBJECT);
      return;
    }
    // Counts keys per field rather than per name. The parser rejects only exact repeats, so "name"
    // and its alias "title" both arrive here; in an otherwise error-free object they give a count
    // of 2 and one error at ".name".
    std::map<const FieldInfo*, int> useCounts;
    // getMemberNames returns a separate list, so the keys stay valid while nested hooks rewrite
    // the values.
    for (const std::string& key : value.getMemberNames()) {
      ParseContext member(memberFragment(key), context);
      if (key.empty()) {
        member.storeError(ParseContext::EXPECTED_STRING_KEY);
        continue;
      }
      const FieldInfo* field = nullptr;
      StructAccessor part = object;
      // The search goes from the object's own type toward its bases. `part` stops at the level
      // that has the field, because fieldAddress must be computed from that part.
      for (;; part = part.superclass()) {
        field = part.info().findField(key);
        if (field || !part.hasSuperclass()) break;
      }
      if (!field) {
        member.storeError(ParseContext::UNKNOWN_KEY);
        continue;
      }
      deserialize(*field->type, part.fieldAddress(*field), value[key], member);
      if (!member.hasErrors()) ++useCounts[field];
    }
    for (const auto& [field, count] : useCounts) {
      if (count > 1) ParseContext(memberFragment(field->name), context).storeError(ParseContext::MULTIPLE_VALUES);
    }
  }

  void operator()(const EnumAccessor& object) const {
    if (!value.isString()) {
      context.storeError(ParseContext::EXPECTED_ENUM_VALUE);
    } else if (!object.fromString(value.asString())) {
      context.storeError(ParseContext::INVALID_ENUM_VALUE);
    }
  }

  void operator()(OptionalAccessor object) const {
    if (value.isNull()) {
      object = std::nullopt;
      return;
    }
    // A value already held is filled in place, so its fields missing from the JSON are kept;
    // otherwise a new one is created first.
    void* held = object ? *object : object.emplace();
    deserialize(object.getHeldTypeInfo(), held, value, context);
  }

  void operator()(const VectorAccessor& object) const {
    if (!value.isArray()) {
      context.storeError(ParseContext::EXPECTED_ARRAY);
      return;
    }
    // Element errors collect in a separate set and reach the parent only through pushToParent at
    // the end. Leaving early without that call would lose them.
    ParseStagingContext staging(emptyFragment(), context);
    const std::size_t size = value.size();
    if (size != object.size()) object.resize(size);
    for (std::size_t i = 0; i < size; ++i) {
      ParseContext element(indexFragment(i), staging);
      // The cast selects the index overload; a plain size_t would be ambiguous between the
      // unsigned and int versions.
      Json::Value& elementValue = value[static_cast<Json::ArrayIndex>(i)];
      if (object.isBoolVector()) {
        if (elementValue.isBool()) {
          object.setBool(i, elementValue.asBool());
        } else {
          element.storeError(ParseContext::EXPECTED_BOOL_VALUE);
        }
      } else {
        deserialize(object.getElementTypeInfo(), object[i], elementValue, element);
      }
    }
    if (staging.hasErrors()) staging.pushToParent();
  }

  void operator()(const MapAccessor& object) const {
    if (!value.isObject()) {
      context.storeError(ParseContext::EXPECTED_OBJECT);
      return;
    }
    ParseStagingContext staging(emptyFragment(), context);
    for (const std::string& key : value.getMemberNames()) {
      ParseContext entry(keyFragment(key), staging);
      // Nothing here clears the map first, unlike the set reader.
      deserialize(object.getElementTypeInfo(), object.emplace(key), value[key], entry);
    }
    if (staging.hasErrors()) staging.pushToParent();
  }

  void operator()(const SetAccessor& object) const {
    if (!value.isArray()) {
      context.storeError(ParseContext::EXPECTED_ARRAY);
      return;
    }
    ParseStagingContext staging(emptyFragment(), context);
    object.clear();
    const TypeInfo& elementType = object.getElementTypeInfo();
    const std::size_t size = value.size();
    for (std::size_t i = 0; i < size; ++i) {
      ParseContext element(indexFragment(i), staging);
      // A set orders its elements by value, so each one is filled outside the set and inserted
      // only when complete.
      TemporaryObject temporary(elementType);
      deserialize(elementType, temporary.get(), value[static_cast<Json::ArrayIndex>(i)], element);
      object.insert(temporary.get());
    }
    if (staging.hasErrors()) staging.pushToParent();
  }

  void operator()(const pattern::UnknownPrimitive&) const {}

  void operator()(bool& target) const {
    if (value.isBool()) {
      target = value.asBool();
    } else {
      context.storeError(ParseContext::EXPECTED_BOOL_VALUE);
    }
  }

  void operator()(float& target) const {
    if (!value.isNumeric()) {
      context.storeError(ParseContext::EXPECTED_FLOAT_VALUE);
      return;
    }
    // Beyond float's range the conversion is undefined; IEEE rounding gives infinity.
    const double d = value.asDouble();
    constexpr double kMax = std::numeric_limits<float>::max();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // 1e39 becomes infinity and -1e39 negative infinity.
    target = d > kMax ? kInf : d < -kMax ? -kInf : static_cast<float>(d);
  }

  void operator()(double& target) const {
    if (value.isNumeric()) {
      target = value.asDouble();
    } else {
      context.storeError(ParseContext::EXPECTED_DOUBLE_VALUE);
    }
  }

  void operator()(std::string& target) const {
    if (value.isString()) {
      target = value.asString();
    } else {
      context.storeError(ParseContext::EXPECTED_STRING_VALUE);
    }
  }

  template <class T>
  requires std::is_integral_v<T>
  void operator()(T& target) const {
    if constexpr (std::is_signed_v<T>) {
      if (!value.isNumeric()) {
        context.storeError(ParseContext::EXPECTED_INT_VALUE);
        return;
      }
      const auto number = toInt64(value);
      if (!number || *number < std::numeric_limits<T>::min() || *number > std::numeric_limits<T>::max()) {
        context.storeError(ParseContext::VALUE_OUT_OF_RANGE);
        return;
      }
      target = static_cast<T>(*number);
    } else {
      if (!value.isNumeric()) {
        context.storeError(ParseContext::EXPECTED_UINT_VALUE);
        return;
      }
      const auto number = toUInt64(value);
      // A negative number such as -5 has no value here, so it is reported as out of range.
      if (!number || *number > std::numeric_limits<T>::max()) {
        context.storeError(ParseContext::VALUE_OUT_OF_RANGE);
        return;
      }
      target = static_cast<T>(*number);
    }
  }

  // Default-constructed storage for one set element, destroyed at scope exit.
  class TemporaryObject {
   public:
    // Size and alignment are known only at run time, so raw storage is allocated and the object
    // constructed in it through the description, which must outlive this holder.
    explicit TemporaryObject(const TypeInfo& type)
        : type_(type), storage_(::operator new(type.size, std::align_val_t(type.alignment))) {
      type_.construct(storage_);
    }
    ~TemporaryObject() {
      // The object is destroyed before its storage is freed, and the deallocation must be given
      // the same alignment as the allocation.
      type_.destruct(storage_);
      ::operator delete(storage_, std::align_val_t(type_.alignment));
    }
    // A copy would destroy and free the same storage twice.
    TemporaryObject(const TemporaryObject&) = delete;
    TemporaryObject& operator=(const TemporaryObject&) = delete;
    void* get() const { return storage_; }

   private:
    const TypeInfo& type_;
    void* storage_;
  };
};

}  // namespace

Json::Value serialize(const TypeInfo& type, const void* object) {
  // The writing visitor only reads; visit() takes mutable addresses for both directions.
  return pattern::visit(ToJson{}, const_cast<void*>(object), type);
}

void deserialize(const TypeInfo& type, void* object, Json::Value& value, ParseContext& context) {
  pattern::visit(FromJson{value, context}, object, type);
}

namespace {

// False when the text is not valid JSON; the reader's error text is then stored in `context`.
bool parseText(std::string_view text, Json::Value& value, ParseContext& context) {
  Json::CharReaderBuilder builder;
  builder["rejectDupKeys"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    if (reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return true;
    context.storeError(errors);
  } catch (const std::exception& e) {  // the reader throws when nesting exceeds its stack limit
    context.storeError(e.what());
  }
  return false;
}

}  // namespace

Json::Value valueFromString(std::string_view text, ParseContext& context) {
  Json::Value value;
  parseText(text, value, context);
  return value;
}

void fromStringImpl(void* object, const TypeInfo& type, const std::string& text, ParseContext& context) {
  // A syntax error is the document's one error: the null or partial value is not bound.
  Json::Value value;
  if (parseText(text, value, context)) deserialize(type, object, value, context);
}

}  // namespace reflection::json
