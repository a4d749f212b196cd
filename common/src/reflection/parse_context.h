// Where a JSON document is being read, and the errors found in it. A context stands for one
// position (the document, a member, an element); errors are stored as (full location, message)
// pairs in a set owned by a root or staging context, so every problem of a document is collected
// instead of the first one only. Contexts and their error sets belong to one parse on one
// thread; they are not synchronised.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <utility>

namespace reflection::json {

// (full location, message), ordered by location then message.
using ParseError = std::pair<std::string, std::string>;
using ParseErrors = std::set<ParseError>;

class ParseContext {
 public:
  // This context's own part of the location, computed only when an error needs it.
  using Fragment = std::function<std::string()>;

  inline static const std::string UNKNOWN_KEY = "Unknown key";
  inline static const std::string MULTIPLE_VALUES = "Field has multiple values";
  inline static const std::string EXPECTED_STRING_KEY = "Invalid component entry key, expected string";
  inline static const std::string EXPECTED_OBJECT = "Expected object";
  inline static const std::string EXPECTED_ARRAY = "Expected array";
  inline static const std::string EXPECTED_BOOL_VALUE = "Expected boolean value";
  inline static const std::string EXPECTED_INT_VALUE = "Expected integer";
  inline static const std::string EXPECTED_UINT_VALUE = "Expected non-negative integer";
  inline static const std::string EXPECTED_FLOAT_VALUE = "Expected floating-point number";
  inline static const std::string EXPECTED_DOUBLE_VALUE = "Expected double-precision floating-point number";
  inline static const std::string EXPECTED_STRING_VALUE = "Expected string value";
  inline static const std::string EXPECTED_ENUM_VALUE = "Expected enum name";
  inline static const std::string INVALID_ENUM_VALUE = "Invalid enum value";
  inline static const std::string VALUE_OUT_OF_RANGE = "Value out of range";

  // A context without parent whose location is the fragment's result, computed at once.
  ParseContext(Fragment fragment, ParseErrors& errors);
  // A child writing into the parent's error set.
  ParseContext(Fragment fragment, ParseContext& parent);
  // A child writing into another error set.
  ParseContext(Fragment fragment, ParseContext& parent, ParseErrors& errors);

  ParseContext(const ParseContext&) = delete;
  ParseContext& operator=(const ParseContext&) = delete;
  virtual ~ParseContext() = default;

  // A fragment that is a fixed text.
  static Fragment text(std::string fragment);

  // The parent's full location followed by this fragment; computed once, then cached.
  const std::string& getFullLocation() const;
  void storeError(const std::string& message);
  // Whether the set this context writes into holds any error.
  bool hasErrors() const { return !errors_.empty(); }
  const ParseErrors& getErrors() const { return errors_; }
  // Inserts every pair of `errors` into the parent's set; nothing without a parent.
  void insertAllToParent(const ParseErrors& errors);

 private:
  mutable bool locationComputed_ = false;
  mutable std::string location_;
  Fragment fragment_;
  ParseContext* parent_ = nullptr;
  ParseErrors& errors_;
};

namespace detail {
// Constructed before the ParseContext base, which refers to it.
struct OwnedParseErrors {
  ParseErrors ownedErrors_;
};
}  // namespace detail

// The context of a whole document; owns the error set. Its location is the label (for example
// "ProductManifest.json").
class ParseRootContext : private detail::OwnedParseErrors, public ParseContext {
 public:
  explicit ParseRootContext(std::string label);
};

// A child with an error set of its own, copied into the parent's with pushToParent().
class ParseStagingContext : private detail::OwnedParseErrors, public ParseContext {
 public:
  ParseStagingContext(Fragment fragment, ParseContext& parent);
  void pushToParent() { insertAllToParent(ownedErrors_); }
};

}  // namespace reflection::json
