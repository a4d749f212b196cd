/*
 * Checks the type-erased side of the reflection library: handling objects through void pointers
 * and type descriptors alone. The first test takes an object through its whole life in raw memory.
 * The others wrap a real container or struct in its accessor, act through the accessor and compare
 * the result with the original object, which shows that accessors are views and not copies.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "reflection/reflection.h"

namespace accessors_test {

// The field order matters: StructViewReachesFieldsAndFromString expects label at index 0 and
// values at index 1.
struct Item {
  REFLECT_FIELD(std::string, label);
  REFLECT_FIELD(std::vector<int>, values);
  bool operator==(const Item&) const = default;
};

}  // namespace accessors_test

namespace {

using accessors_test::Item;
using reflection::TypeInfo;

// The variant holds a pointer to the descriptor for the type's kind. Asking for the wrong kind
// throws std::bad_variant_access.
template <class Descriptor, class T>
const Descriptor& descriptorOf() {
  return *std::get<const Descriptor*>(reflection::typeInfo<T>().variant);
}

TEST(TypeInfoLifecycle, ConstructCopyMoveAndDestructOnRawStorage) {
  const TypeInfo& type = reflection::typeInfo<Item>();
  // Frees the memory only, with the same alignment it was allocated with. It runs no destructor,
  // so the test has to call destruct first.
  struct Deleter {
    std::size_t alignment;
    void operator()(void* p) const { ::operator delete(p, std::align_val_t(alignment)); }
  };
  std::unique_ptr<void, Deleter> a(::operator new(type.size, std::align_val_t(type.alignment)), {type.alignment});
  std::unique_ptr<void, Deleter> b(::operator new(type.size, std::align_val_t(type.alignment)), {type.alignment});
  type.construct(a.get());
  type.construct(b.get());
  auto& first = *static_cast<Item*>(a.get());
  auto& second = *static_cast<Item*>(b.get());
  EXPECT_EQ(first, Item{});

  first.label = "one";
  first.values = {1, 2, 3};
  // copy and move take the destination first, and both objects are already constructed at this
  // point.
  type.copy(b.get(), a.get());
  EXPECT_EQ(second, first);

  second.label = "two";
  type.move(a.get(), b.get());
  EXPECT_EQ(first.label, "two");
  EXPECT_EQ(first.values, (std::vector<int>{1, 2, 3}));

  // Has to come before the deleters run, or the strings and vectors inside would leak.
  type.destruct(a.get());
  type.destruct(b.get());
}

TEST(Accessors, VectorViews) {
  std::vector<int> numbers{5, 6};
  reflection::VectorAccessor view(&numbers, descriptorOf<reflection::VectorTypeInfo, std::vector<int>>());
  EXPECT_EQ(&view.getElementTypeInfo(), &TypeInfo::getMutable<int>());
  EXPECT_FALSE(view.isBoolVector());
  EXPECT_EQ(view.size(), 2u);
  EXPECT_EQ(view[1], &numbers[1]);
  // append returns the index of the new element, which is the old size, and the element starts as
  // 0.
  EXPECT_EQ(view.append(), 2u);
  EXPECT_EQ(numbers, (std::vector<int>{5, 6, 0}));
  view.resize(1);
  EXPECT_EQ(numbers, (std::vector<int>{5}));

  // std::vector<bool> packs its elements into bits that have no address, so they are read and set
  // by index instead of through a pointer.
  std::vector<bool> flags{true, false};
  reflection::VectorAccessor bools(&flags, descriptorOf<reflection::VectorTypeInfo, std::vector<bool>>());
  ASSERT_TRUE(bools.isBoolVector());
  EXPECT_TRUE(bools.getBool(0));
  bools.setBool(1, true);
  EXPECT_EQ(flags, (std::vector<bool>{true, true}));
}

TEST(Accessors, MapViews) {
  std::map<std::string, int> counts{{"b", 2}, {"a", 1}};
  reflection::MapAccessor view(&counts, descriptorOf<reflection::MapTypeInfo, std::map<std::string, int>>());
  // Keys come in map order, not in the order of insertion.
  EXPECT_EQ(view.keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(view["b"], &counts["b"]);
  EXPECT_TRUE(view.contains("a"));
  EXPECT_EQ(view.emplace("a"), &counts["a"]);
  EXPECT_EQ(counts["a"], 1);  // an existing entry is kept
  *static_cast<int*>(view.emplace("c")) = 3;
  view.erase("b");
  // Erasing a key that is not there changes nothing.
  view.erase("missing");
  EXPECT_EQ(counts, (std::map<std::string, int>{{"a", 1}, {"c", 3}}));
}

TEST(Accessors, SetViews) {
  std::set<std::string> names{"y", "x"};
  reflection::SetAccessor view(&names, descriptorOf<reflection::SetTypeInfo, std::set<std::string>>());
  EXPECT_EQ(view.size(), 2u);
  ASSERT_EQ(view.values().size(), 2u);
  // values() gives the addresses of the elements in set order, so "x" comes first although "y" was
  // listed first.
  EXPECT_EQ(*static_cast<const std::string*>(view.values()[0]), "x");
  std::string incoming = "z";
  view.insert(&incoming);
  EXPECT_EQ(names, (std::set<std::string>{"x", "y", "z"}));
  view.clear();
  EXPECT_TRUE(names.empty());
}

TEST(Accessors, OptionalViews) {
  std::optional<Item> held;
  reflection::OptionalAccessor view(&held, descriptorOf<reflection::OptionalTypeInfo, std::optional<Item>>());
  EXPECT_EQ(&view.getHeldTypeInfo(), &TypeInfo::getMutable<Item>());
  EXPECT_FALSE(view);
  // emplace creates a default Item inside the optional and returns its address, which the caller
  // can fill in.
  void* value = view.emplace();
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(value, &*held);
  EXPECT_TRUE(view);
  EXPECT_EQ(*view, &*held);
  view = std::nullopt;
  EXPECT_FALSE(held.has_value());
}

TEST(Accessors, StructViewReachesFieldsAndFromString) {
  Item item;
  item.label = "x";
  const auto& type = descriptorOf<reflection::StructTypeInfo, Item>();
  reflection::StructAccessor view(&item, type);
  EXPECT_EQ(view.name(), "Item");
  EXPECT_EQ(&view.info(), &reflection::StructInfo::getMutable<Item>());
  // A field's address is found from the object and the field's description, so it must equal the
  // address of the real member.
  EXPECT_EQ(view.fieldAddress(view.info().fields[0]), &item.label);
  EXPECT_EQ(view.fieldAddress(view.info().fields[1]), &item.values);
  EXPECT_FALSE(view.hasFromString());
  EXPECT_FALSE(view.hasSuperclass());
}

}  // namespace
