#include "base/owned.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace {

// Counts how often each value was released; 0 is the empty value.
std::map<int, int> released;

struct CountingTraits {
    using type = int;
    static type empty() { return 0; }
    static bool valid(type value) { return value != 0; }
    static void release(type value) { ++released[value]; }
};
using Counted = Owned<CountingTraits>;

TEST(Owned, ReleasesEachValueExactlyOnce) {
    released.clear();
    {
        Counted a(1);
        Counted b(std::move(a));  // moving hands the value on
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), 1);

        Counted c(2);
        c = std::move(b);  // c's own value goes, the moved one stays
        EXPECT_EQ(released, (std::map<int, int>{{2, 1}}));
        EXPECT_FALSE(b.valid());
        EXPECT_EQ(c.get(), 1);

        Counted& same = c;
        c = std::move(same);  // moving onto itself keeps the value
        EXPECT_EQ(c.get(), 1);

        c.reset(3);
        EXPECT_EQ(released, (std::map<int, int>{{1, 1}, {2, 1}}));

        Counted d(4);
        EXPECT_EQ(d.release(), 4);  // given up, not released
        EXPECT_FALSE(d.valid());

        Counted e;  // empty: nothing to release
        e.reset();
    }
    // Leaving the scope released 3 (held by c) and nothing else.
    EXPECT_EQ(released, (std::map<int, int>{{1, 1}, {2, 1}, {3, 1}}));
}

}  // namespace
