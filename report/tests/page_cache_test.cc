// The served pages' cache: bounded in bytes (the least recently used page
// goes first), and emptied when the database moves to a new generation, so
// that no page of an older state is ever served after an import.

#include <gtest/gtest.h>

#include "serve/page_cache.h"
#include "serve/page_request.h"

namespace {

PageBody Body(size_t bytes, char fill = 'x') {
  return std::make_shared<const std::string>(bytes, fill);
}

}  // namespace

TEST(PageCache, KeepsWithinItsBytesDroppingTheLeastRecentlyUsed) {
  PageCache cache;
  cache.most_bytes = 4000;
  KeepCachedPage(cache, 1, "/a", Body(900));
  KeepCachedPage(cache, 1, "/b", Body(900));
  KeepCachedPage(cache, 1, "/c", Body(900));
  ASSERT_NE(FindCachedPage(cache, 1, "/a"), nullptr);  // now the most recent
  KeepCachedPage(cache, 1, "/d", Body(900));
  KeepCachedPage(cache, 1, "/e", Body(900));  // past 4000: /b goes
  EXPECT_EQ(FindCachedPage(cache, 1, "/b"), nullptr);
  EXPECT_NE(FindCachedPage(cache, 1, "/a"), nullptr);
  EXPECT_NE(FindCachedPage(cache, 1, "/e"), nullptr);
  EXPECT_LE(cache.bytes, cache.most_bytes);
  // A page of more than a quarter of the cache is made each time.
  KeepCachedPage(cache, 1, "/big", Body(1100));
  EXPECT_EQ(FindCachedPage(cache, 1, "/big"), nullptr);
}

TEST(PageCache, ANewGenerationForgetsEveryPage) {
  PageCache cache;
  KeepCachedPage(cache, 1, "/", Body(10, 'o'));
  EXPECT_EQ(FindCachedPage(cache, 2, "/"), nullptr);
  KeepCachedPage(cache, 2, "/", Body(10, 'n'));
  EXPECT_EQ(*FindCachedPage(cache, 2, "/"), std::string(10, 'n'));
  // A page made from the older state, finished late, is not kept.
  KeepCachedPage(cache, 1, "/late", Body(10));
  EXPECT_EQ(FindCachedPage(cache, 2, "/late"), nullptr);
  EXPECT_EQ(FindCachedPage(cache, 1, "/"), nullptr);
}

// The address of a page is its cache key: one page, one address, whatever
// the order of the query and the empty fields of the form.
TEST(PageRequest, OnePageHasOneAddress) {
  const Parameters kAsked[] = {
      {{"user", "OPS/A B"}, {"by", "week"}, {"from", "1990-01-01"}},
      {{"from", "1990-01-01"}, {"to", ""}, {"by", "week"}, {"user", "OPS/A B"}, {"top", ""}},
  };
  for (const Parameters& asked : kAsked) {
    PageRequest r;
    std::string problem;
    ASSERT_EQ(ParsePageRequest("/user", asked, r, problem), 200) << problem;
    EXPECT_EQ(PageAddress(r.path, r.format, r.selection, r.page),
              "/user?from=1990-01-01&user=OPS%2FA%20B&by=week");
  }
  PageRequest r;
  std::string problem;
  ASSERT_EQ(ParsePageRequest("/runs.csv", {{"page", "3"}}, r, problem), 200) << problem;
  EXPECT_EQ(PageAddress(r.path, r.format, r.selection, r.page), "/runs.csv?page=3");
  ASSERT_EQ(ParsePageRequest("/", {{"format", "json"}}, r, problem), 200) << problem;
  EXPECT_EQ(PageAddress(r.path, r.format, r.selection, r.page), "/summary.json");
}
