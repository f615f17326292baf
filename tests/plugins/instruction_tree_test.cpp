// Pattern relations and the instruction-tree operations: insert, find, sort, size check.
#include "cpi_test_support.h"

#include "plugins/cpi/instruction_node.h"

using cpitest::StderrCapture;

namespace {

using cpitest::node;

// The tree as text: name{children} per node, siblings separated by blanks.
std::string shape(const std::vector<InstructionNode>& level) {
    // Because s is still empty at the first node, a blank is put only between siblings. Children
    // are rendered by the same function, so a leaf has no braces and X holding Y gives X{Y}.
    std::string s;
    for (const InstructionNode& n : level) {
        if (!s.empty()) s += ' ';
        s += n.name;
        if (!n.children.empty()) s += "{" + shape(n.children) + "}";
    }
    return s;
}

// SameProhibited ignores the order of the pairs, as ab and ba show. ProhibitedLess goes pair by
// pair: ab and ac tie on {1, 1}, then mask 2 comes before mask 3. A list is never less than
// itself, which a sort needs from its comparison.
TEST(ProhibitedLists, SameAndLess) {
    const ProhibitedList ab{{1, 1}, {2, 0}}, ba{{2, 0}, {1, 1}}, a{{1, 1}}, ac{{1, 1}, {3, 0}};
    EXPECT_TRUE(SameProhibited({}, {}));
    EXPECT_TRUE(SameProhibited(ab, ba));
    EXPECT_FALSE(SameProhibited(ab, a));
    EXPECT_FALSE(SameProhibited(ab, ac));
    EXPECT_TRUE(ProhibitedLess(a, ab));  // a prefix is less
    EXPECT_FALSE(ProhibitedLess(ab, a));
    EXPECT_TRUE(ProhibitedLess(ab, ac));
    EXPECT_TRUE(ProhibitedLess({{1, 0}}, {{1, 1}}));  // by value when masks are equal
    EXPECT_FALSE(ProhibitedLess(ab, ab));
}

// Covers is strict containment, so equal patterns give false. In the first row 0xE1 & 0xF0 is
// 0xE0, the value of n, while 0xD1 & 0xF0 is 0xD0 and disagrees. A prohibited pattern cuts a piece
// out of n: 0x11 & 0x0F is 0x01 and is excluded, but 0x12 & 0x0F is 0x02 and stays inside.
TEST(Covers, Cases) {
    struct Case {
        const char* what;
        InstructionNode n, x;
        bool covers;
    } cases[] = {
        {"wider mask, agreeing value", node(0xF0, 0xE0), node(0xFF, 0xE1), true},
        {"value disagrees", node(0xF0, 0xE0), node(0xFF, 0xD1), false},
        {"x leaves a bit of n free", node(0xFF, 0xE1), node(0xF0, 0xE0), false},
        {"same pattern", node(0xF0, 0xE0, "", 4, {{1, 1}, {2, 0}}), node(0xF0, 0xE0, "", 4, {{2, 0}, {1, 1}}), false},
        {"sizes differ", node(0xF0, 0xE0, "", 2), node(0xFF, 0xE1, "", 4), false},
        {"prohibited excludes x", node(0xF0, 0x10, "", 4, {{0x0F, 0x01}}), node(0xFF, 0x11), false},
        {"prohibited misses x", node(0xF0, 0x10, "", 4, {{0x0F, 0x01}}), node(0xFF, 0x12), true},
        {"x prohibits a nested pattern", node(0xF0, 0x10, "", 4, {{0x0F, 0x01}}),
         node(0xF0, 0x10, "", 4, {{0x0F, 0x01}, {0x100, 0x100}}), true},
        {"fewer prohibited patterns contain more", node(0xF0, 0x10), node(0xF0, 0x10, "", 4, {{0x0F, 0x01}}), true},
    };
    for (const Case& c : cases) EXPECT_EQ(Covers(c.n, c.x), c.covers) << c.what;
}

// With Y first, inserting X has to move the existing node beneath the new one; with X first, Y
// only descends. Both orders must end in the same tree.
TEST(InsertNode, NestsWhicheverComesFirst) {
    for (bool containerFirst : {true, false}) {
        std::vector<InstructionNode> tree;
        const InstructionNode x = node(0xF0, 0xE0, "X"), y = node(0xFF, 0xE1, "Y");
        InsertNode(tree, containerFirst ? x : y);
        InsertNode(tree, containerFirst ? y : x);
        EXPECT_EQ(shape(tree), "X{Y}") << containerFirst;
    }
}

TEST(InsertNode, AdoptsContainedSiblingsAndStandsFirst) {
    std::vector<InstructionNode> tree;
    InsertNode(tree, node(0xFF, 0x11, "a"));
    InsertNode(tree, node(0x0F00, 0x0100, "other"));
    InsertNode(tree, node(0xFF, 0x12, "b"));
    InsertNode(tree, node(0xF0, 0x10, "container"));
    // 0x11 and 0x12 both give 0x10 under mask 0xF0, so a and b move down. The mask of "other"
    // leaves the bits 0xF0 free, so it remains a sibling.
    EXPECT_EQ(shape(tree), "container{a b} other");
    // A node inside the container goes down to it and stands first among its children.
    InsertNode(tree, node(0xFFF, 0x013, "c"));
    // Under mask 0xFF the value 0x013 is 0x13, which is neither a's 0x11 nor b's 0x12, so c goes
    // no deeper than the container.
    EXPECT_EQ(shape(tree), "container{c a b} other");
}

TEST(InsertNode, SamePatternOnlyUpdatesTheCpi) {
    std::vector<InstructionNode> tree;
    InsertNode(tree, node(0xF0, 0x10, "first", 4, {{1, 1}, {2, 0}}, 2.0));
    InsertNode(tree, node(0xFF, 0x12, "child"));
    // The prohibited pairs are reversed on purpose: the node must still count as the same pattern.
    // Only the cpi changes, from 2.0 to 7.0; the old name and the child survive.
    InsertNode(tree, node(0xF0, 0x10, "second", 4, {{2, 0}, {1, 1}}, 7.0));
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0].name, "first");
    EXPECT_EQ(tree[0].cpi, 7.0);
    EXPECT_EQ(shape(tree), "first{child}");
}

TEST(InsertNode, SizesNeverNest) {
    std::vector<InstructionNode> tree;
    // With equal sizes "wide" would go inside, since 0x11 & 0xF0 is 0x10. Sizes 2 and 4 keep the
    // two as siblings, and the later one stands in front.
    InsertNode(tree, node(0xF0, 0x10, "narrow", 2));
    InsertNode(tree, node(0xFF, 0x11, "wide", 4));
    EXPECT_EQ(shape(tree), "wide narrow");
}

TEST(InsertNode, FirstOfOverlappingCoveringSiblingsTakesIt) {
    std::vector<InstructionNode> tree;
    InsertNode(tree, node(0x0F, 0x01, "low"));
    InsertNode(tree, node(0xF0, 0x10, "high"));  // overlaps low; neither contains the other
    // The sort decides the result. A new sibling goes to the front, so without this step "high"
    // would come first and take the node, as 0x11 fits both patterns.
    SortTree(tree);                             // low (mask 0x0F) before high (mask 0xF0)
    InsertNode(tree, node(0xFF, 0x11, "both"));
    EXPECT_EQ(shape(tree), "low{both} high");
}

TEST(FindPattern, FollowsTheInsertionPath) {
    std::vector<InstructionNode> tree;
    EXPECT_FALSE(FindPattern(tree, node(0xF0, 0x10)));
    InsertNode(tree, node(0xF0, 0x10, "A"));
    // A prohibited list of its own does not stop A1 from nesting: A fixes fewer bits and prohibits
    // nothing, so it contains A1.
    InsertNode(tree, node(0xFF, 0x11, "A1", 4, {{0x100, 0}}));
    InsertNode(tree, node(0xF00, 0x200, "B"));
    EXPECT_TRUE(FindPattern(tree, node(0xF0, 0x10)));
    EXPECT_TRUE(FindPattern(tree, node(0xFF, 0x11, "", 4, {{0x100, 0}})));
    EXPECT_FALSE(FindPattern(tree, node(0xFF, 0x11)));  // prohibited list differs
    // A covers 0x12, but being covered is not enough: an equal node has to exist on the path, and
    // A's only child has value 0x11.
    EXPECT_FALSE(FindPattern(tree, node(0xFF, 0x12)));
    EXPECT_TRUE(FindPattern(tree, node(0xF00, 0x200)));
}

TEST(SortTree, OrdersEveryLevel) {
    std::vector<InstructionNode> tree;
    // An empty level is valid input and stays empty.
    SortTree(tree);
    EXPECT_TRUE(tree.empty());
    InsertNode(tree, node(0xF00, 0x100, "m2"));
    InsertNode(tree, node(0xF0, 0x20, "m1v2"));
    InsertNode(tree, node(0xF0, 0x10, "m1v1"));
    InsertNode(tree, node(0xF0, 0x10, "m1v1p", 4, {{1, 0}}));
    InsertNode(tree, node(0xFF, 0x23, "c2"));
    InsertNode(tree, node(0xFF, 0x21, "c1"));
    SortTree(tree);
    // Smaller masks come first, then smaller values: 0xF0 before 0xF00, and 0x10 before 0x20. The
    // node m1v1p has the mask and value of m1v1 plus a prohibited pattern, so it is a child and
    // not a sibling.
    EXPECT_EQ(shape(tree), "m1v1{m1v1p} m1v2{c1 c2} m2");
}

TEST(CheckSizes, ReportsTheFirstWrongNodeOfEachBranch) {
    // The children are attached by hand because InsertNode never nests nodes of different sizes,
    // so it could not build this tree.
    InstructionNode root = node(0xF0, 0x10, "root", 4);
    root.children.push_back(node(0xFF, 0x11, "good", 4));
    InstructionNode bad = node(0xFF, 0x12, "bad", 2);
    bad.children.push_back(node(0xFFF, 0x112, "below", 4));  // not visited
    root.children.push_back(bad);
    root.children.push_back(node(0xFF, 0x13, "bad2", 2));
    StderrCapture err;
    // The capture is already running, so the exact text expected below also proves that this
    // successful check prints nothing.
    EXPECT_TRUE(CheckSizes(root.children[0], 4, "root"));
    // A wrong node ends the descent in its own branch only. The siblings after "bad" are still
    // checked, so "bad2" is reported as well, and the third argument supplies the root name in
    // each message.
    EXPECT_FALSE(CheckSizes(root, 4, "root"));
    EXPECT_EQ(err.str(), "ERROR: Inst \"bad\" has size 2 but its root is Inst \"root\" of size 4.\n"
                         "ERROR: Inst \"bad2\" has size 2 but its root is Inst \"root\" of size 4.\n");
}

} // namespace
