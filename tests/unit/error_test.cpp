#include "core/error.h"

#include <gtest/gtest.h>

namespace tolvar {
namespace {

TEST(Error, ComparesByIdentityNotText) {
  const Error a("boom");
  const Error copy = a;  // NOLINT(performance-unnecessary-copy-initialization): the copy is the subject
  EXPECT_EQ(a, copy);
  EXPECT_NE(a, Error("boom"));
  EXPECT_FALSE(Error("boom").Is(a));
}

TEST(Error, IsFollowsEveryBranchOfWrappedCauses) {
  const Error root("root");
  const Error other("other");
  const Error wrapped = Wrap("outer", Wrap("middle", root));
  EXPECT_EQ(wrapped.Text(), "outer: middle: root");
  EXPECT_TRUE(wrapped.Is(root));
  EXPECT_FALSE(wrapped.Is(other));

  const Error joined = Join({other, Wrap("second", root)});
  EXPECT_EQ(joined.Text(), "other\nsecond: root");
  EXPECT_TRUE(joined.Is(root));
  EXPECT_TRUE(joined.Is(other));
  EXPECT_FALSE(root.Is(joined));
}

}  // namespace
}  // namespace tolvar
