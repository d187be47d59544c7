/*
 * Builds small box files in memory, walks them with TIEBoxList and compares types, offsets and
 * counts with values worked out by hand. A list opens either on a TIEByteSource alone, for the top
 * level, or on the source and a box, for that box's children, and Next and Find move it forward.
 * The tests cover the size forms, sizes that lie or do not fit, and the limits on depth and on
 * boxes per level.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "imaging/tiff_structure.h"
#include "rawinput/bmff_box.h"
#include "tests/fixtures/cr3_fixture.h"

using kelvara::test::Box;
using kelvara::test::BoxDeclaring;
using kelvara::test::BoxSize;
using kelvara::test::Bytes;
using kelvara::test::Join;
using kelvara::test::UuidBox;

namespace {

constexpr TIEBoxUuid kSomeUuid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The boxes of the top level, as listed.
std::vector<TIEBox> topLevel(const Bytes& file) {
    TIEByteSource source(file.data(), file.size());
    TIEBoxList list(source);
    std::vector<TIEBox> boxes;
    while (const std::optional<TIEBox> b = list.Next()) boxes.push_back(*b);
    return boxes;
}

TEST(ABoxList, ListsBoxesOfEverySizeForm) {
    const Bytes file =
        Join({Box("aaaa", {1, 2, 3}), Box("bbbb", {4, 5, 6, 7, 8}, BoxSize::Large),
              UuidBox(kSomeUuid, {9, 9}), Box("dddd", {1, 2, 3, 4}, BoxSize::ToEnd)});
    struct Want {
        uint32_t type;
        uint64_t start, data, end;
    };
    // The header takes 8 bytes with a plain size, 16 with a 64-bit size and 24 with a UUID. So
    // bbbb has its data at 11 + 16 = 27 and its 5 bytes end at 32; the uuid box has its data at 32
    // + 24 = 56.
    const Want want[] = {
        {IEBoxType("aaaa"), 0, 8, 11},
        {IEBoxType("bbbb"), 11, 27, 32},
        {IEBoxType("uuid"), 32, 56, 58},
        {IEBoxType("dddd"), 58, 66, 70},
    };
    const std::vector<TIEBox> got = topLevel(file);
    ASSERT_EQ(got.size(), std::size(want));
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].type, want[i].type);
        EXPECT_EQ(got[i].start, want[i].start);
        EXPECT_EQ(got[i].data, want[i].data);
        EXPECT_EQ(got[i].end, want[i].end);
        EXPECT_FALSE(got[i].clipped);
        EXPECT_EQ(got[i].depth, 0);
    }
    EXPECT_EQ(got[2].uuid, kSomeUuid);
    EXPECT_EQ(got[0].uuid, TIEBoxUuid{});
}

TEST(ABoxList, CutsABoxThatRunsPastItsParentAndListsNothingAfterIt) {
    struct Case {
        const char* name;
        Bytes child;
    };
    // The child starts at 8, behind the parent's header. With the second size, start + size is 8 +
    // 2^64 - 4, which wraps to 4 in 64 bits and would seem to fit inside the parent.
    const Case cases[] = {
        {"32-bit size", BoxDeclaring("kid1", {1, 2, 3, 4}, 4000)},
        {"64-bit size near 2^64", BoxDeclaring("kid1", {1, 2, 3, 4}, UINT64_MAX - 3, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The parent holds the lying child, then a sibling the child claims.
        const Bytes file = Join({Box("pare", Join({c.child, Box("kid2", {})})), Box("next", {})});
        TIEByteSource source(file.data(), file.size());
        TIEBoxList top(source);
        const std::optional<TIEBox> parent = top.Next();
        ASSERT_TRUE(parent);
        TIEBoxList inside(source, *parent);
        const std::optional<TIEBox> child = inside.Next();
        ASSERT_TRUE(child);
        EXPECT_EQ(child->type, IEBoxType("kid1"));
        EXPECT_TRUE(child->clipped);
        EXPECT_EQ(child->end, parent->end);
        EXPECT_EQ(child->depth, 1);
        EXPECT_FALSE(inside.Next()) << "the sibling lies inside the cut box";
        const std::optional<TIEBox> next = top.Next();
        ASSERT_TRUE(next) << "the parent's own level goes on";
        EXPECT_EQ(next->type, IEBoxType("next"));
    }
}

TEST(ABoxList, EndsTheLevelAtAHeaderThatDoesNotFitOrDeclaresLessThanItself) {
    struct Case {
        const char* name;
        Bytes bad;
        bool last;  // cut off: nothing may follow it in the file
    };
    // The smallest valid sizes are 8, 16 and 24 for the three header forms, so 4, 12 and 20 are
    // too small. The cut-off entries hold 2 of 8 size bytes, 3 of 16 UUID bytes and 6 of 8 header
    // bytes.
    const Case cases[] = {
        {"size below the header", BoxDeclaring("bad ", {0, 0, 0, 0}, 4), false},
        {"64-bit size below its header", BoxDeclaring("bad ", Bytes(8, 0), 12, true), false},
        {"uuid box smaller than its UUID", BoxDeclaring("uuid", Bytes(16, 7), 20), false},
        {"64-bit size cut off", Bytes{0, 0, 0, 1, 'b', 'a', 'd', ' ', 0, 0}, true},
        {"uuid box cut off in its UUID", Bytes{0, 0, 0, 0, 'u', 'u', 'i', 'd', 1, 2, 3}, true},
        {"header cut off", Bytes{0, 0, 0, 9, 'b', 'a'}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The box "gone" shows that the walk does not resume behind a bad header. After a cut-off
        // header its bytes would be taken for the missing ones.
        const Bytes file = c.last ? Join({Box("good", {1}), c.bad})
                                  : Join({Box("good", {1}), c.bad, Box("gone", {})});
        const std::vector<TIEBox> got = topLevel(file);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].type, IEBoxType("good"));
    }
}

TEST(ABoxList, FindsTheNextBoxOfATypeAndOfAUuid) {
    TIEBoxUuid other = kSomeUuid;
    // The UUIDs differ in the last byte only, so telling them apart takes all 16 bytes.
    other[15] = 0;
    const Bytes file = Join({UuidBox(other, {1}), Box("free", {}), UuidBox(kSomeUuid, {2}),
                             Box("moov", {}), Box("moov", {3})});
    TIEByteSource source(file.data(), file.size());
    TIEBoxList list(source);
    const std::optional<TIEBox> uuid = list.Find(IEBoxType("uuid"), &kSomeUuid);
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->DataSize(), 1u);
    const std::optional<TIEBox> movie = list.Find(IEBoxType("moov"));
    ASSERT_TRUE(movie);
    EXPECT_EQ(movie->DataSize(), 0u) << "the first one after the uuid box";
    EXPECT_FALSE(list.Find(IEBoxType("free"))) << "the search goes forward only";
}

TEST(ABoxList, OpensBoxesNoDeeperThanItsLimit) {
    Bytes file = Box("core", {});
    // This makes 51 boxes, one inside the other; without a limit the loop below would count all of
    // them.
    for (int i = 0; i < 50; ++i) file = Box("nest", file);
    TIEByteSource source(file.data(), file.size());
    std::optional<TIEBox> box = TIEBoxList(source).Next();
    int levels = 0;
    while (box) {
        ++levels;
        box = TIEBoxList(source, *box).Next();
    }
    EXPECT_EQ(levels, TIEBoxList::kMaxDepth);
}

TEST(ABoxList, ListsNoMoreThanItsLimitOfBoxesOnALevel) {
    Bytes file;
    for (int i = 0; i < 100000; ++i) file.insert(file.end(), {0, 0, 0, 8, 'f', 'r', 'e', 'e'});
    file = Join({file, Box("moov", {})});
    EXPECT_EQ(topLevel(file).size(), size_t(TIEBoxList::kMaxBoxes));
    TIEByteSource source(file.data(), file.size());
    // Boxes that Find skips count towards the limit too, so the moov box behind 100000 others is
    // out of reach.
    EXPECT_FALSE(TIEBoxList(source).Find(IEBoxType("moov")));
}

TEST(ABoxList, OpensABoxFromAnOffsetIntoItsDataButNotPastIt) {
    const Bytes file = UuidBox(kSomeUuid, Join({Bytes(8, 0), Box("PRVW", {5})}));
    TIEByteSource source(file.data(), file.size());
    const std::optional<TIEBox> outer = TIEBoxList(source).Next();
    ASSERT_TRUE(outer);
    // The offset counts from the end of the UUID. Without it the 8 zero bytes would be read as a
    // box header.
    const std::optional<TIEBox> inner = TIEBoxList(source, *outer, 8).Next();
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->type, IEBoxType("PRVW"));
    // The data is 8 + 9 = 17 bytes long, so this offset is 18.
    EXPECT_FALSE(TIEBoxList(source, *outer, outer->DataSize() + 1).Next());
}

}  // namespace
