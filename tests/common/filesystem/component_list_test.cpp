#include "filesystem/component_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <iterator>
#include <random>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::filesystem {
namespace {

using Texts = std::vector<std::string>;

static_assert(std::bidirectional_iterator<component_list::const_iterator>);
static_assert(std::ranges::bidirectional_range<component_list const>);
static_assert(sizeof(component_list) == sizeof(std::string), "the count lives inside the one buffer");

Texts texts(component_list const& list) { return Texts(list.begin(), list.end()); }

component_list listOf(Texts const& model) { return component_list(model.begin(), model.end()); }

// Every way of reading the list agrees with the model: size, forward and backward walks, indexed
// access, the ends and the distance between iterators.
void expectHolds(component_list const& list, Texts const& model, std::string const& where) {
  SCOPED_TRACE(where);
  ASSERT_EQ(list.size(), model.size());
  EXPECT_EQ(list.empty(), model.empty());
  EXPECT_EQ(texts(list), model);
  EXPECT_EQ(Texts(list.rbegin(), list.rend()), Texts(model.rbegin(), model.rend()));
  // Indexed access walks from the front, so a long list is sampled.
  std::size_t const stride = model.size() <= 300 ? 1 : 97;
  for (std::size_t i = 0; i < model.size(); i += stride) EXPECT_EQ(list[i], model[i]) << "index " << i;
  if (!model.empty()) {
    EXPECT_EQ(list.front(), model.front());
    EXPECT_EQ(list.back(), model.back());
  }
  EXPECT_EQ(list.end() - list.begin(), static_cast<std::ptrdiff_t>(model.size()));
  EXPECT_EQ(std::distance(list.begin(), list.end()), static_cast<std::ptrdiff_t>(model.size()));
  // The encoding is canonical: however the list came to be, it equals the one built at once.
  EXPECT_EQ(list, listOf(model));
}

std::string bytes(std::size_t n, char seed) {
  std::string text(n, '\0');
  for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>(seed + static_cast<char>(i % 251));
  return text;
}

Texts many(std::size_t n) {
  Texts model;
  for (std::size_t i = 0; i < n; ++i) model.push_back("c" + std::to_string(i));
  return model;
}

struct ContentsCase {
  char const* name;
  Texts model;
};

TEST(ComponentListTest, HoldsAnyTextsAndReadsThemBothWays) {
  ContentsCase const cases[] = {
      {"empty", {}},
      {"one", {"a"}},
      {"several", {"dir0", "dir11", "dir18", "dir42", "file10048.txt"}},
      {"an empty text", {"", "x", ""}},
      {"NUL inside and alone", {std::string("n\0m", 3), std::string(1, '\0'), std::string("\0\0", 2)}},
      {"separators", {"a/b", "\\\\", "/", ".", ".."}},
      {"bytes with the high bit", {"\x80", "\xff\xfe", "\x7f\x80\x81"}},
      {"127 and 128 bytes", {std::string(127, 'a'), std::string(128, 'b'), std::string(129, '\x80')}},
      {"over 16 KiB", {"a", bytes(16384, 'q'), "z"}},
      {"over 64 KiB", {bytes(70000, '\x81'), "tail"}},
      {"127 texts", many(127)},
      {"128 texts", many(128)},
      {"16,384 texts", many(16384)},
  };
  for (ContentsCase const& c : cases) {
    expectHolds(listOf(c.model), c.model, c.name);
    component_list pushed;
    for (std::string const& text : c.model) pushed.push_back(text);
    expectHolds(pushed, c.model, std::string(c.name) + ", pushed one by one");
    component_list const copy = pushed;
    expectHolds(copy, c.model, std::string(c.name) + ", copied");
    component_list moved = std::move(pushed);
    expectHolds(moved, c.model, std::string(c.name) + ", moved");
    component_list const sub(std::next(copy.begin(), static_cast<std::ptrdiff_t>(copy.size() / 2)), copy.end());
    expectHolds(sub, Texts(c.model.begin() + static_cast<std::ptrdiff_t>(c.model.size() / 2), c.model.end()),
                std::string(c.name) + ", second half");
  }
}

// One change, applied to both the list and the vector it is checked against.
struct Step {
  enum Kind { push, pop, replace_back, erase_first, append, clear } kind;
  std::string text;
  std::size_t count = 0;
};

void apply(Step const& step, component_list& list, Texts& model) {
  switch (step.kind) {
    case Step::push:
      list.push_back(step.text);
      model.push_back(step.text);
      break;
    case Step::pop:
      list.pop_back();
      model.pop_back();
      break;
    case Step::replace_back:
      list.replace_back(step.text);
      model.back() = step.text;
      break;
    case Step::erase_first:
      list.erase_first(step.count);
      model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(std::min(step.count, model.size())));
      break;
    case Step::append: {
      Texts const more = many(step.count);
      list.append(listOf(more));
      model.insert(model.end(), more.begin(), more.end());
      break;
    }
    case Step::clear:
      list.clear();
      model.clear();
      break;
  }
}

struct SequenceCase {
  char const* name;
  std::vector<Step> steps;
};

std::vector<Step> pushes(std::size_t n, std::string const& text) { return std::vector<Step>(n, {Step::push, text}); }

std::vector<Step> concat(std::vector<std::vector<Step>> const& parts) {
  std::vector<Step> all;
  for (auto const& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(ComponentListTest, ChangesMatchAVectorOfStrings) {
  std::string const big = bytes(70000, 'k');
  SequenceCase const cases[] = {
      {"push and pop to empty", {{Step::push, "a"}, {Step::push, "bb"}, {Step::pop}, {Step::pop}, {Step::push, "c"}}},
      {"replace the last",
       {{Step::push, "a"},
        {Step::push, "b"},
        {Step::replace_back, "longer name"},
        {Step::replace_back, ""},
        {Step::replace_back, big},
        {Step::replace_back, "x"}}},
      {"erase none, some, all, more than all",
       {{Step::push, "a"},
        {Step::push, "b"},
        {Step::push, "c"},
        {Step::erase_first, "", 0},
        {Step::erase_first, "", 2},
        {Step::push, "d"},
        {Step::erase_first, "", 2},
        {Step::push, "e"},
        {Step::erase_first, "", 5},
        {Step::push, "f"}}},
      {"the count grows past 127 and shrinks back",
       concat({pushes(127, "x"), pushes(2, "y"), {{Step::pop}, {Step::pop}, {Step::push, "z"}, {Step::pop}}})},
      {"erasing takes the count below 128", concat({pushes(300, "w"), {{Step::erase_first, "", 200}}})},
      {"erasing keeps the count above 127", concat({pushes(300, "w"), {{Step::erase_first, "", 1}}})},
      {"append to empty, to some, across 127",
       {{Step::append, "", 3}, {Step::push, "p"}, {Step::append, "", 0}, {Step::append, "", 130}, {Step::pop}}},
      {"long texts at both ends",
       {{Step::push, big}, {Step::push, "m"}, {Step::push, big + "!"}, {Step::pop}, {Step::erase_first, "", 1}}},
      {"clear and again", {{Step::push, "a"}, {Step::clear}, {Step::push, "b"}, {Step::append, "", 2}}},
  };
  for (SequenceCase const& c : cases) {
    component_list list;
    Texts model;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      apply(c.steps[i], list, model);
      expectHolds(list, model, std::string(c.name) + ", after step " + std::to_string(i));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(ComponentListTest, ARandomWalkOfChangesMatchesAVectorOfStrings) {
  std::mt19937 random(7);
  std::size_t const lengths[] = {0, 1, 5, 126, 127, 128, 129, 300};
  component_list list;
  Texts model;
  for (int i = 0; i < 2000; ++i) {
    std::size_t const kind = random() % 10;
    Step step{Step::push, bytes(lengths[random() % std::size(lengths)], static_cast<char>(random()))};
    if (kind < 5 || model.empty()) {
      step.kind = Step::push;
    } else if (kind < 7) {
      step.kind = Step::pop;
    } else if (kind < 8) {
      step.kind = Step::replace_back;
    } else if (kind < 9) {
      step.kind = Step::erase_first;
      step.count = random() % 8;
    } else {
      step.kind = Step::append;
      step.count = random() % 20;
    }
    apply(step, list, model);
    ASSERT_EQ(texts(list), model) << "after step " << i;
    ASSERT_EQ(list, listOf(model)) << "after step " << i;
  }
}

TEST(ComponentListTest, TakesTextsFromItself) {
  // Short enough to live inside the object until the pushes move it to an allocation.
  component_list list{"ab", "cd"};
  list.push_back(list.back());
  list.push_back(list.front());
  for (int i = 0; i < 6; ++i) list.push_back(list[static_cast<std::size_t>(i)]);
  list.replace_back(list.front());
  list.replace_back(list.back().substr(1));
  list.append(list);
  Texts const half = {"ab", "cd", "cd", "ab", "ab", "cd", "cd", "ab", "ab", "b"};
  Texts model = half;
  model.insert(model.end(), half.begin(), half.end());
  expectHolds(list, model, "taken from itself");

  // A copy has no room to spare, so the first byte appended moves the buffer away from the view.
  std::string const longText(200, 'l');
  component_list const full{"a text longer than fits inside the object", longText};
  component_list copy = full;
  copy.push_back(copy.front());
  copy = full;
  // Over the text it is taken from, its length written in fewer bytes.
  copy.replace_back(copy.back().substr(0, 10));
  expectHolds(copy, {"a text longer than fits inside the object", std::string(10, 'l')}, "from its own last text");
  copy = full;
  copy.push_back(copy.front());
  expectHolds(copy,
              {"a text longer than fits inside the object", longText, "a text longer than fits inside the object"},
              "pushed from a copy");
}

struct OrderCase {
  char const* name;
  Texts a;
  Texts b;
  int expected;
};

TEST(ComponentListTest, OrdersTextsPairwiseThenTheShorterFirst) {
  OrderCase const cases[] = {
      {"both empty", {}, {}, 0},
      {"empty first", {}, {"a"}, -1},
      {"the same", {"a", "b"}, {"a", "b"}, 0},
      {"a prefix list first", {"a"}, {"a", "b"}, -1},
      {"first text decides", {"a", "z"}, {"b"}, -1},
      {"texts, not their lengths", {"b"}, {"aa"}, 1},
      {"texts, not their lengths, long", {std::string(200, 'b')}, {std::string(100, 'c')}, -1},
      {"bytes unsigned", {"\xff"}, {"a"}, 1},
      {"NUL after a prefix", {"a"}, {std::string("a\0", 2)}, -1},
      {"one text against two", {"ab"}, {"a", "b"}, 1},
      {"empty text first", {"", "z"}, {"a"}, -1},
      {"the last text decides from the back", {"a", "z"}, {"b", "y"}, -1},
      {"long last texts", {"x", std::string(300, 'a')}, {"x", std::string(200, 'a') + "b"}, -1},
      {"NUL last", {"m", std::string(1, '\0')}, {"m", ""}, 1},
  };
  for (OrderCase const& c : cases) {
    component_list const a = listOf(c.a);
    component_list const b = listOf(c.b);
    EXPECT_EQ(a.compare(b), c.expected) << c.name;
    EXPECT_EQ(b.compare(a), -c.expected) << c.name;
    EXPECT_EQ(a == b, c.expected == 0) << c.name;
    EXPECT_EQ(a <=> b, c.expected <=> 0) << c.name;
    // The order of vectors of strings, which compare bytes unsigned.
    EXPECT_EQ(c.a <=> c.b, c.expected <=> 0) << c.name << ": the table disagrees with the model";
    if (c.a.size() == c.b.size()) {
      Texts const aBack(c.a.rbegin(), c.a.rend());
      Texts const bBack(c.b.rbegin(), c.b.rend());
      EXPECT_EQ(a.compare_from_back(b) <=> 0, aBack <=> bBack) << c.name << ", from the back";
      EXPECT_EQ(b.compare_from_back(a) <=> 0, bBack <=> aBack) << c.name << ", from the back";
    }
  }
}

}  // namespace
}  // namespace orvane::filesystem
