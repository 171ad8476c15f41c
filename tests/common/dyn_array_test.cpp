/*
 * Tests the typed arrays and images of qx/common.h through memory hooks that count live blocks and
 * can refuse requests. The fixture installs the hooks and resets the counters in SetUp; TearDown
 * puts the previous hooks back and expects no live blocks, so every test must free whatever it
 * allocates.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "qx/common.h"

namespace {

// Counts what goes through the memory hooks, and can refuse.
int live_blocks = 0;
bool refuse = false;
// Refusal is checked before counting, so a refused request leaves live_blocks unchanged.
void *counting_malloc(size_t n)
{
    if (refuse)
        return nullptr;
    ++live_blocks;
    return std::malloc(n);
}
void counting_free(void *p)
{
    // Freeing null is not counted, which matches free's no-op on null, so freeing an empty array
    // cannot drive the count below zero.
    if (p != nullptr)
        --live_blocks;
    std::free(p);
}

class DynArray : public ::testing::Test {
  protected:
    void SetUp() override
    {
        saved_malloc_ = u_malloc_hook;
        saved_free_ = u_free_hook;
        u_malloc_hook = counting_malloc;
        u_free_hook = counting_free;
        live_blocks = 0;
        refuse = false;
    }
    void TearDown() override
    {
        u_malloc_hook = saved_malloc_;
        u_free_hook = saved_free_;
        EXPECT_EQ(live_blocks, 0);
    }
    u_malloc_fn saved_malloc_{};
    u_free_fn saved_free_{};
};

TEST_F(DynArray, AllocRefusesZeroAndReportsNoMemory)
{
    u_array_f32_t a{};
    EXPECT_EQ(u_array_f32_alloc(&a, 0), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(u_array_f32_alloc(nullptr, 3), ERR_INVALID_PARAM);
    refuse = true;
    // A refused allocation leaves the array empty, with data null and n zero, instead of half set
    // up.
    EXPECT_EQ(u_array_f32_alloc(&a, 3), ERR_NO_MEM);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.n, 0);
    refuse = false;
    ASSERT_EQ(u_array_f32_alloc(&a, 3), 0);
    EXPECT_EQ(a.n, 3);
    EXPECT_EQ(a.nAlloc, 3);
    a.data[2] = 1.5f;
    u_array_f32_free(&a);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.nAlloc, 0);
    EXPECT_EQ(a.n, 0);
}

// Traced: 10 and then 4 with the flag keeps the 10-element block. Shrinking to 4 without the flag
// gives an exact 4-element block, and growing to 20 always gives a new block. live_blocks stays at
// 1, which shows each replaced block was freed, and a size of zero releases the block entirely.
TEST_F(DynArray, ResizeKeepsALargerBlockOnlyWithTheFlag)
{
    u_array_i32_t a{};
    ASSERT_EQ(u_array_i32_resize(&a, 10, 0), 0);
    int32_t *block = a.data;
    ASSERT_EQ(u_array_i32_resize(&a, 4, 1), 0); // smaller, flag set: same block
    EXPECT_EQ(a.data, block);
    EXPECT_EQ(a.n, 4);
    EXPECT_EQ(a.nAlloc, 10);
    ASSERT_EQ(u_array_i32_resize(&a, 10, 1), 0); // still fits
    EXPECT_EQ(a.data, block);
    ASSERT_EQ(u_array_i32_resize(&a, 4, 0), 0); // smaller, no flag: new block
    EXPECT_EQ(a.nAlloc, 4);
    ASSERT_EQ(u_array_i32_resize(&a, 20, 1), 0); // larger: new block whatever the flag
    EXPECT_EQ(a.nAlloc, 20);
    EXPECT_EQ(live_blocks, 1);
    ASSERT_EQ(u_array_i32_resize(&a, 0, 1), 0); // zero releases
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.nAlloc, 0);
    EXPECT_EQ(live_blocks, 0);
}

TEST_F(DynArray, ImagesCountWidthTimesHeightAndRefuseOverflow)
{
    u_image_u16_t img{};
    EXPECT_EQ(u_image_u16_alloc(&img, 0, 5), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(u_image_u16_alloc(&img, -2, 5), ERR_PARAM_OUT_OF_RANGE);
    // 2^20 times 2^20 is 2^40, too large for an int element count, so it is refused as out of
    // range instead of wrapping.
    EXPECT_EQ(u_image_u16_alloc(&img, 1 << 20, 1 << 20), ERR_PARAM_OUT_OF_RANGE);
    ASSERT_EQ(u_image_u16_alloc(&img, 640, 480), 0);
    EXPECT_EQ(img.nAlloc, 640 * 480);
    img.data[640 * 480 - 1] = 7;
    // With the flag, shrinking to 320x240 keeps the 640*480 block and changes only width and
    // height.
    ASSERT_EQ(u_image_u16_resize(&img, 320, 240, 1), 0);
    EXPECT_EQ(img.nAlloc, 640 * 480);
    EXPECT_EQ(img.width, 320);
    EXPECT_EQ(img.height, 240);
    u_image_u16_free(&img);
    EXPECT_EQ(img.width, 0);
}

} // namespace
