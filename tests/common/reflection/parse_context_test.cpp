#include <gtest/gtest.h>

#include <string>

#include "reflection/parse_context.h"

namespace {

using reflection::json::ParseContext;
using reflection::json::ParseErrors;
using reflection::json::ParseRootContext;
using reflection::json::ParseStagingContext;

TEST(ParseContext, LocationsJoinTheFragmentsFromTheRoot) {
  ParseRootContext root("ProductManifest.json");
  EXPECT_EQ(root.getFullLocation(), "ProductManifest.json");
  ParseContext files(ParseContext::text(".files"), root);
  ParseContext entry(ParseContext::text("[lib/core.so]"), files);
  ParseStagingContext staging(ParseContext::text(""), entry);
  ParseContext size(ParseContext::text(".size"), staging);
  EXPECT_EQ(size.getFullLocation(), "ProductManifest.json.files[lib/core.so].size");
  EXPECT_EQ(staging.getFullLocation(), "ProductManifest.json.files[lib/core.so]");
}

TEST(ParseContext, FragmentsAreComputedOnlyWhenNeededAndOnce) {
  int calls = 0;
  ParseRootContext root("doc");
  ParseContext child(
      [&calls] {
        ++calls;
        return std::string(".key");
      },
      root);
  EXPECT_EQ(calls, 0);
  child.storeError("first");
  child.storeError("second");
  EXPECT_EQ(child.getFullLocation(), "doc.key");
  EXPECT_EQ(calls, 1);
}

TEST(ParseContext, ErrorsAreOrderedByLocationThenMessageWithoutDuplicates) {
  ParseRootContext root("test");
  ParseContext b(ParseContext::text(".b"), root);
  ParseContext a(ParseContext::text(".a"), root);
  b.storeError("Unknown key");
  a.storeError("Zeta");
  a.storeError("Alpha");
  a.storeError("Zeta");
  const ParseErrors expected{{"test.a", "Alpha"}, {"test.a", "Zeta"}, {"test.b", "Unknown key"}};
  EXPECT_EQ(root.getErrors(), expected);
  EXPECT_TRUE(a.hasErrors());  // a child sees the set it writes into
  EXPECT_EQ(&a.getErrors(), &root.getErrors());
}

TEST(ParseContext, StagingKeepsItsErrorsUntilPushed) {
  ParseRootContext root("test");
  ParseStagingContext staging(ParseContext::text(""), root);
  // The empty fragment of the staging context adds nothing, so the location becomes "test" + "" +
  // "[2]".
  ParseContext element(ParseContext::text("[2]"), staging);
  element.storeError("Expected string value");
  EXPECT_TRUE(staging.hasErrors());
  EXPECT_FALSE(root.hasErrors());
  staging.pushToParent();
  const ParseErrors expected{{"test[2]", "Expected string value"}};
  EXPECT_EQ(root.getErrors(), expected);
}

TEST(ParseContext, ChildWithAnotherSetAndContextWithoutParent) {
  ParseErrors own;
  ParseContext standalone(ParseContext::text("label"), own);
  EXPECT_EQ(standalone.getFullLocation(), "label");
  standalone.insertAllToParent({{"x", "y"}});  // no parent: nothing to do
  EXPECT_TRUE(own.empty());

  ParseRootContext root("test");
  ParseErrors side;
  // The third argument replaces the error set the child would share with its parent. The parent
  // still supplies the location prefix and remains the target of insertAllToParent, which takes
  // entries with their full locations and adds no second "test".
  ParseContext redirected(ParseContext::text(".k"), root, side);
  redirected.storeError("Expected object");
  EXPECT_FALSE(root.hasErrors());
  EXPECT_EQ(side, (ParseErrors{{"test.k", "Expected object"}}));
  redirected.insertAllToParent(side);
  EXPECT_EQ(root.getErrors(), side);
}

}  // namespace
