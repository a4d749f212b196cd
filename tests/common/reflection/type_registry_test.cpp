#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <latch>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <typeindex>
#include <utility>
#include <vector>

#include "reflection/reflection.h"
#include "utils/string_utils.h"

namespace registry_test {

REFLECT_ENUM(SourceType, int, File, Directory, Link);
// Has a negative value and a gap, and High follows Mid as 6, so a value cannot be mistaken for its
// position in the list.
REFLECT_ENUM(Sparse, short, Low = -2, Mid = 5, High);

class Plugin {
 public:
  // Nested in a class so that toString and enumNames are also exercised on an enumeration at class
  // scope.
  REFLECT_ENUM(LoadStatus, int, NotLoaded, LoadErrorNotPresent, LoadErrorABIMismatch, LoadErrorBadType, Loaded);
};

struct Inner {
  REFLECT_FIELD(int, x) = 4;
};

// The order of these fields matters: the first test compares them by position and the visit test
// picks fields 1 to 6 by index. A field inserted in the middle shifts both, and any added field
// changes the count of 8 expected elsewhere.
struct EveryKind {
  REFLECT_FIELD(bool, flag) = false;
  REFLECT_FIELD(SourceType, type) = SourceType::File;
  REFLECT_FIELD(std::optional<std::string>, note);
  REFLECT_FIELD(Inner, inner);
  REFLECT_FIELD(std::vector<int>, list);
  // The extra parentheses keep the comma of the map type from splitting the macro argument.
  REFLECT_FIELD((std::map<std::string, Inner>), byName);
  REFLECT_FIELD(std::set<std::string>, tags);
  REFLECT_FIELD(std::string, text) = "default";
};

// The names differ only in case, so both fields compete for the same lookup, and the one
// registered last is expected to win.
struct TwoCases {
  REFLECT_FIELD(std::string, Name);
  REFLECT_FIELD(std::string, name);
};

// The alias "second" is entered before the field named "second" exists.
struct AliasFirst {
  REFLECT_FIELD_MOD(int, first, reflection::modifiers::addAliasName("second"));
  REFLECT_FIELD(int, second);
};

// The reverse order of AliasFirst. Here the alias arrives after the field's own name, so a lookup
// that merely took the latest entry would return "first".
struct AliasLast {
  REFLECT_FIELD(int, second);
  REFLECT_FIELD_MOD(int, first, reflection::modifiers::addAliasName("second"));
};

struct Titled {
  REFLECT_FIELD_MOD(std::string, title, reflection::modifiers::addAliasName("caption"));
};

// Used by one test each, so that no other test registers them first.
struct LazyInner {
  REFLECT_FIELD(std::string, messages);
};
struct LazyOuter {
  REFLECT_FIELD(std::string, domain);
  REFLECT_FIELD(LazyInner, locale_data);
};
// Must not be built or passed to registerType by any test, or RegistrationIsLazy would find its
// description filled in.
struct NeverBuilt {
  REFLECT_FIELD(int, value);
};
struct RegisteredUpFront {
  REFLECT_FIELD(std::vector<std::string>, libraries);
  REFLECT_FIELD(std::string, name);
};

struct Base {
  REFLECT_FIELD(std::string, id);
};
struct Derived : Base {
  REFLECT_SUPERCLASS(Base);
  REFLECT_FIELD(int, extra);
};

}  // namespace registry_test

namespace updates::manifests {
// Sits in a nested namespace to give the type name test qualifiers to strip.
struct ReleaseManifest {
  REFLECT_FIELD(int, version);
};
}  // namespace updates::manifests

namespace {

using namespace registry_test;
using reflection::FieldInfo;
using reflection::StructInfo;
using reflection::TypeInfo;
using reflection::TypeKind;

std::vector<std::string> fieldNames(const StructInfo& info) {
  std::vector<std::string> names;
  for (const FieldInfo& field : info.fields) names.push_back(field.name);
  return names;
}

// Subtracts the addresses as integers, which also works for a base class subobject. The member
// must lie inside the object, since the difference is narrowed to 32 bits.
std::uint32_t offsetIn(const void* object, const void* member) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(member) -
                                    reinterpret_cast<std::uintptr_t>(object));
}

TEST(TypeRegistry, StructureFieldsKeepDeclarationOrderTypesAndOffsets) {
  const EveryKind object{};
  const StructInfo& info = StructInfo::getMutable<EveryKind>();
  // An ASSERT, because the loop below indexes eight fields and must not run on a shorter list.
  ASSERT_EQ(fieldNames(info),
            (std::vector<std::string>{"flag", "type", "note", "inner", "list", "byName", "tags", "text"}));

  struct Expected {
    const TypeInfo* type;
    TypeKind kind;
    std::uint32_t offset;
  };
  // Types are compared by address, which relies on getMutable returning the same TypeInfo for a
  // given type on every call.
  const std::array<Expected, 8> expected{{
      {&TypeInfo::getMutable<bool>(), TypeKind::Primitive, offsetIn(&object, &object.flag)},
      {&TypeInfo::getMutable<SourceType>(), TypeKind::Enumeration, offsetIn(&object, &object.type)},
      {&TypeInfo::getMutable<std::optional<std::string>>(), TypeKind::Optional, offsetIn(&object, &object.note)},
      {&TypeInfo::getMutable<Inner>(), TypeKind::Structure, offsetIn(&object, &object.inner)},
      {&TypeInfo::getMutable<std::vector<int>>(), TypeKind::Vector, offsetIn(&object, &object.list)},
      {&TypeInfo::getMutable<std::map<std::string, Inner>>(), TypeKind::Map, offsetIn(&object, &object.byName)},
      {&TypeInfo::getMutable<std::set<std::string>>(), TypeKind::Set, offsetIn(&object, &object.tags)},
      {&TypeInfo::getMutable<std::string>(), TypeKind::Primitive, offsetIn(&object, &object.text)},
  }};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(info.fields[i].name);
    EXPECT_EQ(info.fields[i].type, expected[i].type);
    EXPECT_EQ(info.fields[i].type->kind(), expected[i].kind);
    EXPECT_EQ(info.fields[i].offset, expected[i].offset);
    EXPECT_TRUE(info.fields[i].aliasName.empty());
  }

  const TypeInfo& type = reflection::typeInfo<EveryKind>();
  EXPECT_EQ(type.kind(), TypeKind::Structure);
  EXPECT_EQ(type.size, sizeof(EveryKind));
  EXPECT_EQ(type.alignment, alignof(EveryKind));
  EXPECT_EQ(std::get<const reflection::StructTypeInfo*>(type.variant)->info, &info);
  EXPECT_EQ(object.text, "default");
  EXPECT_EQ(object.inner.x, 4);
}

TEST(TypeRegistry, FieldMarkersTakeNoSpace) {
  // The same member without the macro. Equal sizes show that the marker adds neither bytes nor
  // padding.
  struct Plain {
    int x;
  };
  EXPECT_EQ(sizeof(Inner), sizeof(Plain));
}

TEST(TypeRegistry, LaterConstructionsRegisterNothingMore) {
  EveryKind first;
  // A copy runs a different constructor from the default one, and neither may append fields again.
  // Each object also contains an Inner, whose count must stay at 1.
  EveryKind second = first;
  EveryKind third;
  (void)second;
  (void)third;
  EXPECT_EQ(StructInfo::getMutable<EveryKind>().fields.size(), 8u);
  EXPECT_EQ(StructInfo::getMutable<Inner>().fields.size(), 1u);
}

TEST(TypeRegistry, NameLookupIgnoresCaseAndOwnNamesWinOverAliases) {
  // Built only to fill in the descriptions that the rows below search.
  TwoCases twoCases;
  AliasFirst aliasFirst;
  AliasLast aliasLast;
  Titled titled;
  struct Row {
    const char* label;
    const StructInfo* info;
    const char* key;
    const char* expectedField;  // null: no field
    bool expectAliasEntryKept;
  };
  const Row rows[] = {
      {"last registered of Name/name wins", &StructInfo::getMutable<TwoCases>(), "NAME", "name", false},
      {"exact case does not matter either", &StructInfo::getMutable<TwoCases>(), "Name", "name", false},
      {"own name beats an earlier alias", &StructInfo::getMutable<AliasFirst>(), "second", "second", true},
      {"own name beats a later alias", &StructInfo::getMutable<AliasLast>(), "SECOND", "second", true},
      {"own name of the aliased field", &StructInfo::getMutable<AliasFirst>(), "First", "first", false},
      {"alias selects its field", &StructInfo::getMutable<Titled>(), "caption", "title", false},
      {"alias ignores case", &StructInfo::getMutable<Titled>(), "CAPTION", "title", false},
      {"unknown key", &StructInfo::getMutable<Titled>(), "subtitle", nullptr, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const FieldInfo* field = row.info->findField(row.key);
    if (!row.expectedField) {
      EXPECT_EQ(field, nullptr);
      continue;
    }
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->name, row.expectedField);
    if (row.expectAliasEntryKept) {
      // A key holds a list of entries, with own names ahead of aliases whatever the registration
      // order. In AliasFirst the alias "second" is entered first, yet it ends up at the back. The
      // key "SECOND" works with at() as well, so the map itself ignores case.
      const auto& entries = row.info->names.at(row.key);
      ASSERT_EQ(entries.size(), 2u);
      EXPECT_FALSE(entries.front().isAlias);
      EXPECT_TRUE(entries.back().isAlias);
    }
  }
  EXPECT_EQ(StructInfo::getMutable<Titled>().fields.front().aliasName, "caption");
}

TEST(TypeRegistry, RegistrationIsLazy) {
  // Asking for the record does not count as a first use: getMutable returns it still empty, and
  // construct is still null.
  EXPECT_TRUE(StructInfo::getMutable<NeverBuilt>().fields.empty());
  EXPECT_EQ(TypeInfo::getMutable<NeverBuilt>().construct, nullptr);
}

TEST(TypeRegistry, BuildingAStructureRegistersTheStructuresOfItsFields) {
  // Registration outlasts the test, so a second run in the same process, as with --gtest_repeat,
  // stops here.
  ASSERT_TRUE(StructInfo::getMutable<LazyInner>().fields.empty()) << "needs a first use in this process";
  // Only the outer structure is named, but its member locale_data is constructed along with it,
  // and that registers LazyInner.
  LazyOuter outer;
  (void)outer;
  EXPECT_EQ(fieldNames(StructInfo::getMutable<LazyOuter>()), (std::vector<std::string>{"domain", "locale_data"}));
  EXPECT_EQ(fieldNames(StructInfo::getMutable<LazyInner>()), (std::vector<std::string>{"messages"}));
  EXPECT_EQ(TypeInfo::getMutable<LazyInner>().kind(), TypeKind::Structure);
}

TEST(TypeRegistry, RegisterTypeRegistersWithoutAnInstanceOfTheCaller) {
  ASSERT_TRUE(StructInfo::getMutable<RegisteredUpFront>().fields.empty()) << "needs a first use in this process";
  // Fills in the same record that getMutable returns, including the types of the fields, as the
  // vector check at the end shows.
  const TypeInfo& type = reflection::registerType<RegisteredUpFront>();
  EXPECT_EQ(&type, &TypeInfo::getMutable<RegisteredUpFront>());
  EXPECT_EQ(fieldNames(StructInfo::getMutable<RegisteredUpFront>()), (std::vector<std::string>{"libraries", "name"}));
  EXPECT_EQ(TypeInfo::getMutable<std::vector<std::string>>().kind(), TypeKind::Vector);
}

TEST(TypeRegistry, SuperclassIsLinkedWithItsOffset) {
  Derived derived;
  const StructInfo& info = StructInfo::getMutable<Derived>();
  EXPECT_EQ(info.superclass, &StructInfo::getMutable<Base>());
  // The cast yields the address of the Base part, so the expected offset comes from the real
  // object layout. Inherited fields are not merged: Derived lists only "extra", and "id" is
  // reached through superclass.
  EXPECT_EQ(info.superclassOffset, offsetIn(&derived, static_cast<Base*>(&derived)));
  EXPECT_EQ(fieldNames(info), (std::vector<std::string>{"extra"}));
  EXPECT_EQ(fieldNames(StructInfo::getMutable<Base>()), (std::vector<std::string>{"id"}));
}

TEST(TypeRegistry, TypenameIsTheUnqualifiedName) {
  EXPECT_EQ(reflection::_getTypename<updates::manifests::ReleaseManifest>(), "ReleaseManifest");
  EXPECT_EQ(reflection::_getTypename<EveryKind>(), "EveryKind");
  const auto* type =
      std::get<const reflection::StructTypeInfo*>(reflection::typeInfo<updates::manifests::ReleaseManifest>().variant);
  EXPECT_EQ(type->name(), "ReleaseManifest");
}

TEST(ReflectiveEnum, NamesValuesAndConversions) {
  using util::CaseInsensitiveCompare;
  EXPECT_EQ(reflection::toString(SourceType::Directory), "Directory");
  EXPECT_EQ(reflection::toString(static_cast<SourceType>(7)), "INVALID");

  struct Row {
    const char* text;
    bool found;
    SourceType expected;
  };
  const Row rows[] = {
      {"directory", true, SourceType::Directory},
      {"DIRECTORY", true, SourceType::Directory},
      {"Link", true, SourceType::Link},
      {"Dir", false, SourceType::File},
      {"", false, SourceType::File},
      {"Directory ", false, SourceType::File},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    SourceType value = SourceType::File;
    EXPECT_EQ((reflection::fromString<SourceType, CaseInsensitiveCompare>(row.text, value)), row.found);
    EXPECT_EQ(value, row.expected);
  }

  EXPECT_EQ(SparseReflectionInfo::values(), (std::vector<Sparse>{Sparse::Low, Sparse::Mid, Sparse::High}));
  EXPECT_EQ(static_cast<int>(Sparse::High), 6);
  EXPECT_EQ(SparseReflectionInfo::namesInternal().at(0), "Low = -2");
  EXPECT_EQ(reflection::enumNames<Sparse>(), (std::vector<std::string>{"Low", "Mid", "High"}));
  EXPECT_EQ(reflection::toString(Sparse::Mid), "Mid");

  EXPECT_EQ(reflection::enumNames<Plugin::LoadStatus>(),
            (std::vector<std::string>{"NotLoaded", "LoadErrorNotPresent", "LoadErrorABIMismatch", "LoadErrorBadType",
                                      "Loaded"}));
  EXPECT_EQ(reflection::toString(Plugin::LoadStatus::Loaded), "Loaded");
}

TEST(ReflectiveEnum, FieldTypeDescriptionAndAccessor) {
  const TypeInfo& type = reflection::typeInfo<Sparse>();
  ASSERT_EQ(type.kind(), TypeKind::Enumeration);
  const reflection::EnumTypeInfo& info = *std::get<const reflection::EnumTypeInfo*>(type.variant);
  EXPECT_EQ(info.name(), "Sparse");
  EXPECT_EQ(&info.underlyingTypeInfo(), &TypeInfo::getMutable<short>());
  // Entries store every value as 64 unsigned bits, so a negative one must be sign-extended: -2
  // becomes 0xFFFFFFFFFFFFFFFE. Widening the short as unsigned would give 65534 and match nothing
  // here.
  const std::vector<reflection::EnumTypeInfo::Entry> entries{
      {"Low", static_cast<std::uint64_t>(std::int64_t{-2})}, {"Mid", 5}, {"High", 6}};
  EXPECT_EQ(info.entries(), entries);
  EXPECT_EQ(info.toString(5), "Mid");
  EXPECT_EQ(info.toString(7), "INVALID");

  Sparse value = Sparse::Mid;
  // The accessor works on the variable in place: write and a successful fromString change value
  // itself, and data returns its address. A failed fromString leaves it alone, so "Highest" keeps
  // High.
  reflection::EnumAccessor accessor(&value, info);
  EXPECT_EQ(accessor.read(), 5u);
  accessor.write(static_cast<std::uint64_t>(std::int64_t{-2}));
  EXPECT_EQ(value, Sparse::Low);
  EXPECT_EQ(accessor.read(), static_cast<std::uint64_t>(std::int64_t{-2}));
  EXPECT_EQ(accessor.toString(), "Low");
  EXPECT_TRUE(accessor.fromString("high"));
  EXPECT_EQ(value, Sparse::High);
  EXPECT_FALSE(accessor.fromString("Highest"));
  EXPECT_EQ(value, Sparse::High);
  EXPECT_EQ(accessor.data(), &value);
}

// A fresh structure per round, so that every round races on a first registration.
template <int N>
struct FreshInner {
  REFLECT_FIELD(int, a) = 0;
  REFLECT_FIELD(std::string, b);
};

template <int N>
struct Fresh {
  REFLECT_FIELD(int, f0) = 0;
  REFLECT_FIELD(std::string, f1);
  REFLECT_FIELD(FreshInner<N>, f2);
  REFLECT_FIELD(std::vector<FreshInner<N>>, f3);
  REFLECT_FIELD((std::map<std::string, int>), f4);
  REFLECT_FIELD(std::optional<SourceType>, f5);
  REFLECT_FIELD(double, f6) = 0;
  REFLECT_FIELD(bool, f7) = false;
};

template <int N>
void raceOnFirstUse() {
  SCOPED_TRACE(N);
  ASSERT_TRUE(StructInfo::getMutable<Fresh<N>>().fields.empty()) << "needs a first use in this process";
  constexpr int kThreads = 8;
  // Holds each thread until all eight have arrived, so that their first constructions overlap as
  // much as possible.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and the slots are read after the joins, so no lock is
  // needed.
  std::array<std::size_t, kThreads> seenFields{};
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing it. The rest can be
    // captured by reference, as the threads are joined before these locals go away.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      Fresh<N> object;
      (void)object;
      // Once an instance is built, the description is complete on this thread.
      seenFields[t] = StructInfo::getMutable<Fresh<N>>().fields.size();
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t seen : seenFields) EXPECT_EQ(seen, 8u);
  EXPECT_EQ(fieldNames(StructInfo::getMutable<Fresh<N>>()),
            (std::vector<std::string>{"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7"}));
  EXPECT_EQ(fieldNames(StructInfo::getMutable<FreshInner<N>>()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(StructInfo::getMutable<Fresh<N>>().names.size(), 8u);
  EXPECT_EQ(TypeInfo::getMutable<std::vector<FreshInner<N>>>().kind(), TypeKind::Vector);
}

// The comma fold runs the rounds one after another, N from 0 to 15. A failed ASSERT returns only
// from its own round, so the later ones still run.
template <int... N>
void raceRounds(std::integer_sequence<int, N...>) {
  (raceOnFirstUse<N>(), ...);
}

TEST(TypeRegistry, ConcurrentFirstUseRegistersOnceInOrder) { raceRounds(std::make_integer_sequence<int, 16>{}); }

// Records which C++ type the primitive dispatch chose.
struct TypeRecorder {
  template <class T>
  std::type_index operator()(T&&) const {
    // An lvalue argument makes T a reference type such as int&, so the qualifiers are removed
    // before the type is recorded.
    return typeid(std::remove_cvref_t<T>);
  }
};

template <class T>
void expectDispatchedAs() {
  T value{};
  EXPECT_EQ(reflection::pattern::visit(TypeRecorder{}, &value, reflection::typeInfo<T>()), std::type_index(typeid(T)))
      << typeid(T).name();
}

TEST(Visit, DispatchesEveryKindToItsAccessorOrPrimitive) {
  // The three char types are distinct in C++, and long differs from long long even where both have
  // the same size, so each needs its own check.
  expectDispatchedAs<bool>();
  expectDispatchedAs<char>();
  expectDispatchedAs<signed char>();
  expectDispatchedAs<unsigned char>();
  expectDispatchedAs<short>();
  expectDispatchedAs<unsigned short>();
  expectDispatchedAs<int>();
  expectDispatchedAs<unsigned int>();
  expectDispatchedAs<long>();
  expectDispatchedAs<unsigned long>();
  expectDispatchedAs<long long>();
  expectDispatchedAs<unsigned long long>();
  expectDispatchedAs<float>();
  expectDispatchedAs<double>();
  expectDispatchedAs<std::string>();

  struct Row {
    // Index into the fields of EveryKind. Fields 0 and 7 are a bool and a string, which the
    // primitive checks above already cover.
    std::size_t field;
    std::type_index expected;
  };
  EveryKind object;
  const StructInfo& info = StructInfo::getMutable<EveryKind>();
  const Row rows[] = {
      {1, typeid(reflection::EnumAccessor)},   {2, typeid(reflection::OptionalAccessor)},
      {3, typeid(reflection::StructAccessor)}, {4, typeid(reflection::VectorAccessor)},
      {5, typeid(reflection::MapAccessor)},    {6, typeid(reflection::SetAccessor)},
  };
  for (const Row& row : rows) {
    const FieldInfo& field = info.fields[row.field];
    // Offsets count bytes, hence the char pointer. The visitor gets an untyped address, so the
    // choice of accessor rests on field.type alone.
    void* address = reinterpret_cast<char*>(&object) + field.offset;
    EXPECT_EQ(reflection::pattern::visit(TypeRecorder{}, address, *field.type), row.expected) << field.name;
  }

  // A type outside the handled primitives still reaches the visitor, as UnknownPrimitive.
  long double unusual = 1.0L;
  EXPECT_EQ(reflection::pattern::visit(TypeRecorder{}, &unusual, reflection::typeInfo<long double>()),
            std::type_index(typeid(reflection::pattern::UnknownPrimitive)));
}

}  // namespace
