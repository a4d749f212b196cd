#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "reflection/json.h"
#include "reflection/reflection.h"
#include "utils/string_utils.h"

namespace json_test {

// The enumerator names are the JSON spelling. Reading ignores their case; writing uses them as
// they stand here.
REFLECT_ENUM(SourceType, int, File, Directory, Link);

// The non-zero defaults show whether a failed read left the field alone or cleared it.
struct Primitives {
  REFLECT_FIELD(bool, b) = false;
  REFLECT_FIELD(char, c) = 7;
  REFLECT_FIELD(signed char, sc) = 7;
  REFLECT_FIELD(unsigned char, uc) = 7;
  REFLECT_FIELD(short, s) = 7;
  REFLECT_FIELD(unsigned short, us) = 7;
  REFLECT_FIELD(int, i) = 7;
  REFLECT_FIELD(unsigned int, ui) = 7;
  REFLECT_FIELD(long long, ll) = 7;
  REFLECT_FIELD(unsigned long long, ull) = 7;
  REFLECT_FIELD(std::int64_t, i64) = 7;
  REFLECT_FIELD(std::uint64_t, u64) = 7;
  REFLECT_FIELD(float, f) = 7;
  REFLECT_FIELD(double, d) = 7;
  REFLECT_FIELD(std::string, str) = "7";
  bool operator==(const Primitives&) const = default;
};

// One field for each kind of container. A map type goes in parentheses because its comma would
// otherwise split the macro argument. The preset note tells an optional reset by null from one
// that was never touched.
struct Listing {
  REFLECT_FIELD(std::vector<std::string>, list);
  REFLECT_FIELD((std::map<std::string, int>), counts);
  REFLECT_FIELD(std::set<std::string>, tags);
  REFLECT_FIELD(std::optional<std::string>, note) = "preset";
  REFLECT_FIELD(SourceType, type) = SourceType::File;
  REFLECT_FIELD(std::vector<bool>, flags);
  REFLECT_FIELD(std::string, name);
};

// A list inside a map, for error locations with two brackets such as messages[Hello][1].
struct LocaleData {
  REFLECT_FIELD((std::map<std::string, std::vector<std::string>>), messages);
};

struct LocalizationFile {
  REFLECT_FIELD(std::string, domain);
  REFLECT_FIELD(LocaleData, locale_data);
};

struct Download {
  REFLECT_FIELD(unsigned long long, size) = 0;
  REFLECT_FIELD(std::string, sha1);
  bool operator==(const Download&) const = default;
};

struct FileEntry {
  REFLECT_FIELD((std::map<std::string, Download>), downloads);
  REFLECT_FIELD(SourceType, type) = SourceType::File;
  bool operator==(const FileEntry&) const = default;
};

// Nests structs, maps, optionals and numbers, so that one object can cover deep error locations as
// well as the round trip. Its equality needs every nested struct to be comparable too.
struct Manifest {
  REFLECT_FIELD((std::map<std::string, FileEntry>), files);
  REFLECT_FIELD(std::vector<std::optional<std::string>>, notes);
  REFLECT_FIELD((std::map<std::string, std::optional<std::string>>), extra);
  REFLECT_FIELD(std::set<long long>, ids);
  REFLECT_FIELD(std::vector<bool>, flags);
  REFLECT_FIELD(std::optional<Download>, latest);
  REFLECT_FIELD(Primitives, numbers);
  bool operator==(const Manifest&) const = default;
};

struct Base {
  REFLECT_FIELD(std::string, id);
};

// The fields of Base are read from the same JSON object as its own, not from a nested one.
struct Derived : Base {
  REFLECT_SUPERCLASS(Base);
  REFLECT_FIELD(int, extra) = 0;
};

// The field can be given as "title" or "caption"; errors name it by its field name.
struct Titled {
  REFLECT_FIELD_MOD(std::string, title, reflection::modifiers::addAliasName("caption"));
};

// Its hooks are added at run time to type information that outlives the test, so no other test
// here uses this type.
struct Hooked {
  REFLECT_FIELD(std::string, name);
  REFLECT_FIELD(int, count) = 0;
};

}  // namespace json_test

namespace {

using namespace json_test;
using reflection::json::ParseErrors;
using reflection::json::ParseRootContext;

// Empty indentation puts everything on one line. jsoncpp keeps object members sorted by key, so
// the text does not depend on the order of the fields.
std::string jsonText(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

// The root name "test" begins every error location. The object is filled as far as possible even
// when errors are returned.
template <class T>
ParseErrors read(T& object, const std::string& text) {
  ParseRootContext context("test");
  reflection::json::fromString(object, text, context);
  return context.getErrors();
}

// One JSON value for one field of Primitives. Fractions are cut towards zero, so 3.9 is stored as
// 3, and the range check then applies to the target type.
struct PrimitiveRow {
  const char* key;
  const char* input;
  // Compared as JSON text, so a float shows as 3.0. The value 1e300 is too large for a float and
  // becomes infinity without an error, which jsoncpp writes as 1e+9999.
  const char* stored;  // the field written back after reading
  const char* error;   // empty: none
};

// The defaults of Primitives are 7 (false, "7"); a failed value keeps them.
const PrimitiveRow kPrimitiveRows[] = {
    {"b", "true", "true", ""},
    {"b", "1", "false", "Expected boolean value"},
    {"b", "\"true\"", "false", "Expected boolean value"},
    {"c", "-128", "-128", ""},
    {"c", "127", "127", ""},
    {"c", "128", "7", "Value out of range"},
    {"sc", "-129", "7", "Value out of range"},
    {"sc", "\"1\"", "7", "Expected integer"},
    {"uc", "255", "255", ""},
    {"uc", "256", "7", "Value out of range"},
    {"uc", "-1", "7", "Value out of range"},
    {"uc", "\"1\"", "7", "Expected non-negative integer"},
    {"s", "-32768", "-32768", ""},
    {"s", "32768", "7", "Value out of range"},
    {"us", "65535", "65535", ""},
    {"us", "65536", "7", "Value out of range"},
    {"i", "42", "42", ""},
    {"i", "3.9", "3", ""},
    {"i", "-3.9", "-3", ""},
    {"i", "2147483647", "2147483647", ""},
    {"i", "2147483648", "7", "Value out of range"},
    {"i", "-2147483649", "7", "Value out of range"},
    {"i", "\"5\"", "7", "Expected integer"},
    {"i", "true", "7", "Expected integer"},
    {"i", "null", "7", "Expected integer"},
    {"i", "[1]", "7", "Expected integer"},
    {"i", "1e300", "7", "Value out of range"},
    {"ui", "4294967295", "4294967295", ""},
    {"ui", "4294967296", "7", "Value out of range"},
    {"ui", "-1", "7", "Value out of range"},
    {"ui", "2.5", "2", ""},
    {"ui", "-1.5", "7", "Value out of range"},
    {"ui", "true", "7", "Expected non-negative integer"},
    {"ll", "9223372036854775807", "9223372036854775807", ""},
    {"ll", "-9223372036854775808", "-9223372036854775808", ""},
    {"ll", "9223372036854775808", "7", "Value out of range"},
    {"ll", "9.2e18", "9200000000000000000", ""},
    {"ll", "1e19", "7", "Value out of range"},
    {"ll", "-1e19", "7", "Value out of range"},
    {"ll", "false", "7", "Expected integer"},
    {"ull", "18446744073709551615", "18446744073709551615", ""},
    {"ull", "1.5e19", "15000000000000000000", ""},
    {"ull", "-1", "7", "Value out of range"},
    {"ull", "1e20", "7", "Value out of range"},
    {"ull", "{}", "7", "Expected non-negative integer"},
    {"i64", "-5", "-5", ""},
    {"i64", "1e19", "7", "Value out of range"},
    {"i64", "\"x\"", "7", "Expected integer"},
    {"u64", "5", "5", ""},
    {"u64", "-1", "7", "Value out of range"},
    {"u64", "\"5\"", "7", "Expected non-negative integer"},
    {"f", "1.5", "1.5", ""},
    {"f", "3", "3.0", ""},
    {"f", "1e300", "1e+9999", ""},
    {"f", "\"1.5\"", "7.0", "Expected floating-point number"},
    {"f", "true", "7.0", "Expected floating-point number"},
    {"d", "2.25", "2.25", ""},
    {"d", "-4", "-4.0", ""},
    {"d", "1e22", "1e+22", ""},
    {"d", "\"x\"", "7.0", "Expected double-precision floating-point number"},
    {"d", "false", "7.0", "Expected double-precision floating-point number"},
    {"str", "\"abc\"", "\"abc\"", ""},
    {"str", "5", "\"7\"", "Expected string value"},
    {"str", "null", "\"7\"", "Expected string value"},
};

// Each row becomes a document with one member. The row c with 128 reads {"c":128}, expects the
// error "Value out of range" at test.c and finds the default 7 when the field is written back.
TEST(JsonPrimitives, EveryConversionAndItsError) {
  for (const PrimitiveRow& row : kPrimitiveRows) {
    SCOPED_TRACE(std::string(row.key) + " <- " + row.input);
    Primitives object;
    const ParseErrors errors = read(object, std::string("{\"") + row.key + "\":" + row.input + "}");
    ParseErrors expected;
    // An empty message leaves the expected map empty, so the comparison also proves that no error
    // was reported.
    if (*row.error) expected.emplace(std::string("test.") + row.key, row.error);
    EXPECT_EQ(errors, expected);
    EXPECT_EQ(jsonText(reflection::json::serialize(object)[row.key]), row.stored);
  }
}

TEST(JsonPrimitives, WrittenWithTheirJsonKinds) {
  Primitives object;
  object.ll = std::numeric_limits<long long>::min();
  object.ull = std::numeric_limits<unsigned long long>::max();
  const Json::Value json = reflection::json::serialize(object);
  struct Row {
    const char* key;
    Json::ValueType type;
  };
  const Row rows[] = {
      {"b", Json::booleanValue}, {"c", Json::intValue},    {"sc", Json::intValue},     {"uc", Json::intValue},
      {"s", Json::intValue},     {"us", Json::intValue},   {"i", Json::intValue},      {"ui", Json::uintValue},
      {"ll", Json::intValue},    {"ull", Json::uintValue}, {"i64", Json::intValue},    {"u64", Json::uintValue},
      {"f", Json::realValue},    {"d", Json::realValue},   {"str", Json::stringValue},
  };
  for (const Row& row : rows) EXPECT_EQ(json[row.key].type(), row.type) << row.key;
  EXPECT_EQ(json["ll"].asInt64(), std::numeric_limits<long long>::min());
  EXPECT_EQ(json["ull"].asUInt64(), std::numeric_limits<unsigned long long>::max());
}

// A whole document for Listing, with the complete set of errors it should give.
struct DocumentRow {
  const char* label;
  const char* input;
  ParseErrors errors;
  // Runs after the errors are compared, whether or not they matched. A plain function pointer is
  // enough because the lambdas capture nothing.
  void (*check)(const Listing&);
};

const DocumentRow kListingRows[] = {
    {"unknown key, the other members still read",
     R"({"foo": 1, "name": "n", "list": ["a"]})",
     {{"test.foo", "Unknown key"}},
     [](const Listing& l) {
       EXPECT_EQ(l.name, "n");
       EXPECT_EQ(l.list, (std::vector<std::string>{"a"}));
     }},
    {"keys ignore ASCII case", R"({"NaMe": "n"})", {}, [](const Listing& l) { EXPECT_EQ(l.name, "n"); }},
    {"a field given twice keeps the value read last in key order",
     R"({"name": "x", "NAME": "y"})",
     {{"test.name", "Field has multiple values"}},
     [](const Listing& l) { EXPECT_EQ(l.name, "x"); }},
    {"uses are not counted once any error is stored",
     R"({"Aaa": 1, "NAME": "y", "name": "x"})",
     {{"test.Aaa", "Unknown key"}},
     [](const Listing& l) { EXPECT_EQ(l.name, "x"); }},
    {"empty key",
     R"({"": 1, "name": "n"})",
     {{"test.", "Invalid component entry key, expected string"}},
     [](const Listing& l) { EXPECT_EQ(l.name, "n"); }},
    {"array element located by index",
     R"({"list": ["a", "b", 3, "d"]})",
     {{"test.list[2]", "Expected string value"}},
     [](const Listing& l) {
       EXPECT_EQ(l.list, (std::vector<std::string>{"a", "b", "", "d"}));
     }},
    {"every bad element is reported",
     R"({"list": [1, "b", null]})",
     {{"test.list[0]", "Expected string value"}, {"test.list[2]", "Expected string value"}},
     [](const Listing& l) {
       EXPECT_EQ(l.list, (std::vector<std::string>{"", "b", ""}));
     }},
    {"map entry located by key",
     R"({"counts": {"a": 1, "b": "x"}})",
     {{"test.counts[b]", "Expected integer"}},
     [](const Listing& l) {
       EXPECT_EQ(l.counts, (std::map<std::string, int>{{"a", 1}, {"b", 0}}));
     }},
    {"set element located by index",
     R"({"tags": ["b", 5, "a", "b"]})",
     {{"test.tags[1]", "Expected string value"}},
     [](const Listing& l) {
       EXPECT_EQ(l.tags, (std::set<std::string>{"", "a", "b"}));
     }},
    {"vector of bool",
     R"({"flags": [true, false, true]})",
     {},
     [](const Listing& l) {
       EXPECT_EQ(l.flags, (std::vector<bool>{true, false, true}));
     }},
    {"vector of bool with a number",
     R"({"flags": [true, 1]})",
     {{"test.flags[1]", "Expected boolean value"}},
     [](const Listing& l) {
       EXPECT_EQ(l.flags, (std::vector<bool>{true, false}));
     }},
    {"vector given a string",
     R"({"list": "x"})",
     {{"test.list", "Expected array"}},
     [](const Listing& l) { EXPECT_TRUE(l.list.empty()); }},
    {"set given an object",
     R"({"tags": {}})",
     {{"test.tags", "Expected array"}},
     [](const Listing& l) { EXPECT_TRUE(l.tags.empty()); }},
    {"map given an array",
     R"({"counts": [1]})",
     {{"test.counts", "Expected object"}},
     [](const Listing& l) { EXPECT_TRUE(l.counts.empty()); }},
    {"enumeration in any case",
     R"({"type": "lInK"})",
     {},
     [](const Listing& l) { EXPECT_EQ(l.type, SourceType::Link); }},
    {"enumeration with an unknown name",
     R"({"type": "Dir"})",
     {{"test.type", "Invalid enum value"}},
     [](const Listing& l) { EXPECT_EQ(l.type, SourceType::File); }},
    {"enumeration given a number",
     R"({"type": 1})",
     {{"test.type", "Expected enum name"}},
     [](const Listing& l) { EXPECT_EQ(l.type, SourceType::File); }},
    {"optional reset by null", R"({"note": null})", {}, [](const Listing& l) { EXPECT_EQ(l.note, std::nullopt); }},
    {"optional given a value",
     R"({"note": "x"})",
     {},
     [](const Listing& l) { EXPECT_EQ(l.note, std::optional<std::string>("x")); }},
    {"optional given a bad value keeps what it held",
     R"({"note": 5})",
     {{"test.note", "Expected string value"}},
     [](const Listing& l) { EXPECT_EQ(l.note, std::optional<std::string>("preset")); }},
    {"document that is not an object",
     R"([1])",
     {{"test", "Expected object"}},
     [](const Listing& l) { EXPECT_TRUE(l.name.empty()); }},
    {"comments and text after the root value are ignored",
     "/* c */ {\"name\": \"n\"} // tail\n trailing",
     {},
     [](const Listing& l) { EXPECT_EQ(l.name, "n"); }},
};

TEST(JsonReading, ListingDocuments) {
  for (const DocumentRow& row : kListingRows) {
    SCOPED_TRACE(row.label);
    Listing object;
    EXPECT_EQ(read(object, row.input), row.errors);
    row.check(object);
  }
}

// Each block uses a fresh object so that no value carries over from the block before.
TEST(JsonReading, LocalizationFileKeysAndNestedLocations) {
  {
    LocalizationFile file;
    EXPECT_EQ(read(file, R"({"Domain": "x"})"), ParseErrors{});
    EXPECT_EQ(file.domain, "x");
  }
  {
    LocalizationFile file;
    // The reader sees two different keys here, so the clash is found only when both are matched to
    // one field. The error uses the field's own spelling.
    EXPECT_EQ(read(file, R"({"domain": "x", "DOMAIN": "y"})"),
              (ParseErrors{{"test.domain", "Field has multiple values"}}));
    EXPECT_EQ(file.domain, "x");
  }
  {
    LocalizationFile file;
    // The location combines both container forms: the map key Hello, then index 1 of its list.
    EXPECT_EQ(read(file, R"({"locale_data": {"messages": {"Hello": ["Hallo", 3], "Bye": ["Tschuess"]}}})"),
              (ParseErrors{{"test.locale_data.messages[Hello][1]", "Expected string value"}}));
    EXPECT_EQ(file.locale_data.messages.at("Bye"), (std::vector<std::string>{"Tschuess"}));
  }
  {
    LocalizationFile file;
    EXPECT_EQ(read(file, R"({"locale_data": []})"), (ParseErrors{{"test.locale_data", "Expected object"}}));
  }
}

// Map keys stand in brackets exactly as written, even with dots and slashes in them. The two bad
// sizes differ in kind: "big" is not a number at all, while -1 is a number outside the unsigned
// range.
TEST(JsonReading, ErrorsDeepInsideMapsAreAllCollected) {
  Manifest manifest;
  ParseRootContext context("ProductManifest.json");
  reflection::json::fromString(manifest, R"({"files": {
        "lib/core.so": {"downloads": {"raw": {"size": "big", "sha1": 5}, "lzma": {"size": 10}}},
        "bin/tool": {"type": "Directory", "downloads": {"raw": {"size": -1}}}}})",
                               context);
  const ParseErrors expected{
      {"ProductManifest.json.files[bin/tool].downloads[raw].size", "Value out of range"},
      {"ProductManifest.json.files[lib/core.so].downloads[raw].sha1", "Expected string value"},
      {"ProductManifest.json.files[lib/core.so].downloads[raw].size", "Expected non-negative integer"},
  };
  EXPECT_EQ(context.getErrors(), expected);
  // The entry beside the faulty one was read in full.
  EXPECT_EQ(manifest.files.at("lib/core.so").downloads.at("lzma").size, 10u);
  EXPECT_EQ(manifest.files.at("bin/tool").type, SourceType::Directory);
}

// The three containers treat old content differently. The list shrinks from five elements to the
// two given and the set is replaced, but the map is merged: a is overwritten, b is added and
// "kept" stays.
TEST(JsonReading, ContainersAreReadOverInPlace) {
  Listing object;
  object.list = {"1", "2", "3", "4", "5"};
  object.counts = {{"kept", 9}, {"a", 5}};
  object.tags = {"old"};
  EXPECT_EQ(read(object, R"({"list": ["x", "y"], "counts": {"a": 1, "b": 2}, "tags": ["new"]})"), ParseErrors{});
  EXPECT_EQ(object.list, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(object.counts, (std::map<std::string, int>{{"a", 1}, {"b", 2}, {"kept", 9}}));
  EXPECT_EQ(object.tags, (std::set<std::string>{"new"}));
}

TEST(JsonReading, AliasesAndSuperclassFields) {
  {
    Titled titled;
    EXPECT_EQ(read(titled, R"({"Caption": "x"})"), ParseErrors{});
    EXPECT_EQ(titled.title, "x");
  }
  {
    Titled titled;
    // The name and its alias count as the same field, so using both is a double value, reported
    // under title.
    EXPECT_EQ(read(titled, R"({"title": "a", "caption": "b"})"),
              (ParseErrors{{"test.title", "Field has multiple values"}}));
  }
  {
    Derived derived;
    // ID reaches the field of the base struct, again without regard to case, while a key known to
    // neither struct is an error.
    EXPECT_EQ(read(derived, R"({"ID": "y", "extra": 2, "other": 1})"), (ParseErrors{{"test.other", "Unknown key"}}));
    EXPECT_EQ(derived.id, "y");
    EXPECT_EQ(derived.extra, 2);
  }
}

TEST(JsonReading, ValueHooksAndFromStringOperation) {
  reflection::registerType<Hooked>();
  reflection::StructInfo& info = reflection::StructInfo::getMutable<Hooked>();
  // Lets a plain JSON string stand for the whole struct.
  info.fromString = [](void* object, const std::string& text) { static_cast<Hooked*>(object)->name = "from:" + text; };
  // Turns an old member name into the present one before the fields are matched, so legacy_name is
  // not reported as an unknown key. The value is copied before its old member is removed. Checking
  // isObject first matters because isMember is an error in jsoncpp for a string or a number.
  info.valueHooks.push_back([](Json::Value& value) {
    if (value.isObject() && value.isMember("legacy_name")) {
      value["name"] = value["legacy_name"];
      value.removeMember("legacy_name");
    }
  });
  // Adds count only when name is present. The input below has just legacy_name, so count becomes 1
  // only if the first hook has already run.
  info.valueHooks.push_back([](Json::Value& value) {
    if (value.isObject() && value.isMember("name")) value["count"] = 1;
  });
  {
    Hooked hooked;
    EXPECT_EQ(read(hooked, R"("plain")"), ParseErrors{});
    EXPECT_EQ(hooked.name, "from:plain");
  }
  {
    Hooked hooked;
    EXPECT_EQ(read(hooked, R"({"legacy_name": "x"})"), ParseErrors{});
    EXPECT_EQ(hooked.name, "x");
    EXPECT_EQ(hooked.count, 1);  // the hooks ran in order
  }
  {
    Hooked hooked;
    // The string operation does not widen what is accepted otherwise: a number is still refused as
    // not being an object.
    EXPECT_EQ(read(hooked, "5"), (ParseErrors{{"test", "Expected object"}}));
  }
}

// A text that does not parse gives no partial result: the error is located at the root and no
// field is touched. The wording comes from the JSON reader, so only its presence is checked.
TEST(JsonText, SyntaxErrorsAreOneErrorAtTheRoot) {
  const char* inputs[] = {
      R"({"name": "a", "name": "b"})",  // a key repeated within one object
      R"({"name": )",
      "",
  };
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    Listing object;
    const ParseErrors errors = read(object, input);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.begin()->first, "test");
    EXPECT_FALSE(errors.begin()->second.empty());
    EXPECT_TRUE(object.name.empty());
  }
  Listing object;
  // The repeated key lies inside a list of strings, where an object would be wrong anyway. There
  // is still just one error, since parsing fails before values are matched to types.
  const ParseErrors duplicate = read(object, R"({"list": [{"a": 1, "a": 2}]})");
  ASSERT_EQ(duplicate.size(), 1u);
  EXPECT_NE(duplicate.begin()->second.find("Duplicate key"), std::string::npos) << duplicate.begin()->second;
}

TEST(JsonText, NestingBeyondTheReaderLimitIsAnErrorNotACrash) {
  // 5000 nested arrays go beyond the depth that jsoncpp's reader accepts.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  ParseRootContext context("test");
  const Json::Value value = reflection::json::valueFromString(deep, context);
  ASSERT_EQ(context.getErrors().size(), 1u);
  EXPECT_EQ(context.getErrors().begin()->first, "test");
  (void)value;
}

// Parses the text without matching it to any type, so the context stays free of errors and the
// value can be written back unchanged.
TEST(JsonText, ValueFromStringReturnsTheParsedValue) {
  ParseRootContext context("test");
  const Json::Value value = reflection::json::valueFromString(R"({"a": [1, 2]})", context);
  EXPECT_FALSE(context.hasErrors());
  EXPECT_EQ(jsonText(value), R"({"a":[1,2]})");
}

TEST(JsonWriting, EmptyOptionalsAndMapsAreLeftOutAndVectorsStay) {
  Listing object;
  // The note starts as "preset" and has to be cleared to count as empty.
  object.note.reset();
  // Without content, counts and note disappear, while the vectors and the set are written as empty
  // arrays.
  EXPECT_EQ(jsonText(reflection::json::serialize(object)),
            R"({"flags":[],"list":[],"name":"","tags":[],"type":"File"})");

  object.note = "n";
  object.counts = {{"b", 2}, {"a", 1}};
  object.flags = {true, false};
  object.tags = {"y", "x"};
  // A number that belongs to no enumerator is written as INVALID, and reading that name back would
  // be an error.
  object.type = static_cast<SourceType>(7);
  EXPECT_EQ(jsonText(reflection::json::serialize(object)),
            R"({"counts":{"a":1,"b":2},"flags":[true,false],"list":[],"name":"","note":"n",)"
            R"("tags":["x","y"],"type":"INVALID"})");
}

// In an array a null keeps its place, so the later elements keep their index. In a map the entry
// with the null value is dropped.
TEST(JsonWriting, NullValuesInsideContainers) {
  Manifest manifest;
  manifest.notes = {std::nullopt, "x"};
  manifest.extra = {{"empty", std::nullopt}};
  Json::Value json = reflection::json::serialize(manifest);
  EXPECT_EQ(jsonText(json["notes"]), R"([null,"x"])");
  EXPECT_FALSE(json.isMember("extra"));  // a map whose members are all null is null
  EXPECT_FALSE(json.isMember("latest"));

  // With one real value the map is written again, still without the entry named "empty".
  manifest.extra["set"] = "v";
  json = reflection::json::serialize(manifest);
  EXPECT_EQ(jsonText(json["extra"]), R"({"set":"v"})");
}

TEST(JsonWriting, EnumerationNames) {
  const std::pair<SourceType, const char*> rows[] = {
      {SourceType::File, "File"}, {SourceType::Directory, "Directory"}, {SourceType::Link, "Link"}};
  for (const auto& [value, name] : rows) {
    FileEntry entry;
    entry.type = value;
    EXPECT_EQ(reflection::json::serialize(entry)["type"].asString(), name);
    for (const std::string& spelling : {std::string(name), util::toLower(name), util::toUpper(name)}) {
      FileEntry back;
      // Starts from a different enumerator than the expected one, so a read that changes nothing
      // cannot pass.
      back.type = SourceType::Link == value ? SourceType::File : SourceType::Link;
      EXPECT_EQ(read(back, "{\"type\": \"" + spelling + "\"}"), ParseErrors{});
      EXPECT_EQ(back.type, value);
    }
  }
}

// Values are picked so that a loss in either direction shows up as a difference.
TEST(JsonRoundTrip, WrittenDocumentsReadBackEqual) {
  Manifest full;
  full.files["lib/core.so"].downloads["raw"] = {.size = 123, .sha1 = "ab"};
  full.files["lib/core.so"].downloads["lzma"] = {.size = 45, .sha1 = "cd"};
  full.files["bin"].type = SourceType::Directory;
  full.notes = {"first", std::nullopt, "third"};
  // Only entries with a value are used here. One holding nullopt would be left out of the text and
  // could not come back.
  full.extra = {{"k", "v"}};
  full.ids = {-3, 9, std::numeric_limits<long long>::max()};
  full.flags = {false, true, true};
  full.latest = Download{.size = 1, .sha1 = "ef"};
  full.numbers.b = true;
  full.numbers.c = -5;
  full.numbers.uc = 200;
  full.numbers.ll = std::numeric_limits<long long>::min();
  full.numbers.ull = std::numeric_limits<unsigned long long>::max();
  full.numbers.i64 = -1;
  // 2^63 is just above the largest signed 64-bit number, so it survives only as an unsigned value.
  full.numbers.u64 = 1ull << 63;
  full.numbers.f = 0.25f;
  // One third has no exact decimal form, so it comes back equal only if enough digits are written.
  full.numbers.d = 1.0 / 3.0;
  full.numbers.str = "line\nbreak \"quoted\" \xc3\xa9";

  // The default object covers members that are left out of the text: reading must leave them at
  // defaults that equal the original.
  const Manifest rows[] = {Manifest{}, full};
  for (const Manifest& original : rows) {
    const std::string text = jsonText(reflection::json::serialize(original));
    // On failure this shows the written text, because the comparison below reports only true or
    // false.
    SCOPED_TRACE(text);
    Manifest back;
    EXPECT_EQ(read(back, text), ParseErrors{});
    EXPECT_TRUE(back == original);
  }
}

}  // namespace
