/*
 * Pins down how NameMap orders, finds, replaces and removes entries that hold raw pointers.
 * Lookups answer with the stored pointer or null, while put and take hand a displaced or removed
 * pointer back to the caller. The replacing test stores heap objects that count their own
 * destruction, which shows who has to delete what.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

using Kavren::NameMap;

namespace {
struct Tracked {
    explicit Tracked(int& counter)
        : destroyed(counter)
    {
    }
    ~Tracked() { ++destroyed; }
    int& destroyed;
};
} // namespace

TEST(NameMapTest, IteratesInByteWiseOrder)
{
    NameMap<int> map;
    int values[5] = {0, 1, 2, 3, 4};
    map.put("beta", &values[0]);
    map.put("Zeta", &values[1]);
    map.put("alpha", &values[2]);
    map.put("\xc3\xa9t\xc3\xa9", &values[3]); // UTF-8 sorts after ASCII
    map.put("Alpha", &values[4]);
    std::vector<std::string> names;
    for (const auto& entry : map)
        names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Zeta", "alpha", "beta", "\xc3\xa9t\xc3\xa9"}));
}

TEST(NameMapTest, EmptyNameIsNeverFound)
{
    NameMap<int> map;
    int value = 7;
    map.put("", &value);
    EXPECT_EQ(map.find(""), nullptr);
    // The entry is stored and counted, although find answers null for its name.
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.find("absent"), nullptr);
}

TEST(NameMapTest, ReplacingHandsBackThePreviousValue)
{
    int destroyed = 0;
    NameMap<Tracked> map;
    auto* first = new Tracked(destroyed);
    auto* second = new Tracked(destroyed);
    EXPECT_EQ(map.put("x", first), nullptr);
    EXPECT_EQ(map.put("x", second), first);
    // The map gave this object up when put returned it, so the caller deletes it.
    delete first;
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.find("x"), second);

    // Inserting lookup enters a null value for an absent name.
    EXPECT_EQ(map.slot("y"), nullptr);
    EXPECT_EQ(map.size(), 2u);
    map.deleteAll();
    // One destruction is the delete above, the other is deleteAll's on second; the null under "y"
    // adds none.
    EXPECT_EQ(destroyed, 2);
    EXPECT_TRUE(map.empty());
}

TEST(NameMapTest, TakeRemovesTheEntryAndHandsItsValueBack)
{
    NameMap<int> map;
    int value = 3;
    map.put("x", &value);
    EXPECT_EQ(map.take("absent"), nullptr);
    EXPECT_EQ(map.take("x"), &value);
    EXPECT_FALSE(map.contains("x"));
    EXPECT_EQ(map.find("x"), nullptr);
    EXPECT_TRUE(map.empty());
}
