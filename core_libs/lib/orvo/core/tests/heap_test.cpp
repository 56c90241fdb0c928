// The firmware heap: block sizes, splitting, coalescing, zero fill, statistics and misuse.
#include "kernel_test_support.h"

#include "../memmgr_internal.h"

#include <cstring>
#include <memory_resource>
#include <vector>

using orvo::test::KernelFixture;
using orvo::test::run_in_thread;

namespace {

// A private heap over a small buffer, so the layout of free blocks is known exactly.
class PrivateHeap {
public:
    // The region starts one header into the buffer, and the buffer is that much larger so the
    // region still ends inside it.
    explicit PrivateHeap(size_t size) : buffer_(size + orvo::heap::kHeaderSize) {
        orvo::heap::init_region(heap_, buffer_.data() + orvo::heap::kHeaderSize, size);
    }
    void* alloc(size_t size) {
        return orvo::heap::allocate(heap_, size, nullptr);
    }
    // Reports a refused pointer as false, unlike orvo_free, which stops the system;
    // FiguresAndExhaustion relies on that for its second free.
    bool free(void* p) {
        return orvo::heap::release(heap_, p, nullptr);
    }
    size_t free_bytes() const {
        return heap_.free_remaining;
    }
    size_t minimum() const {
        return heap_.minimum_ever_free;
    }
    // Each pair is the address of the block's header, not its payload, and the size with the
    // header included. The tests take blocks[0] as the one lowest in memory.
    std::vector<std::pair<uintptr_t, size_t>> free_blocks() {
        std::vector<std::pair<uintptr_t, size_t>> blocks;
        orvo::heap::for_each_free_block(heap_, [&](void* a, size_t s) { blocks.emplace_back((uintptr_t)a, s); });
        return blocks;
    }
    // The usable size leaves out the header, so it is added back: a request of 9 has 16 usable
    // bytes in a block of 24.
    static size_t block_of(void* p) {
        return memmgr_heap_get_usable_size(p) + orvo::heap::kHeaderSize;
    }
    static uintptr_t header_of(void* p) {
        return (uintptr_t)p - orvo::heap::kHeaderSize;
    }

private:
    alignas(8) std::vector<uint8_t> buffer_;
    orvo::heap::Heap heap_;
};

TEST(HeapLayout, BlockSizeIsRequestPlusHeaderRoundedToEight) {
    struct Case {
        size_t request;
        size_t block;
    };
    // With the 8-byte header, 1 + 8 = 9 rounds up to 16, 8 + 8 is exactly 16, 9 + 8 = 17 becomes
    // 24, and 100 + 8 = 108 becomes 112.
    for(Case c : {Case{1, 16}, Case{8, 16}, Case{9, 24}, Case{16, 24}, Case{17, 32}, Case{100, 112}}) {
        SCOPED_TRACE(c.request);
        PrivateHeap heap(4096);
        size_t before = heap.free_bytes();
        void* p = heap.alloc(c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ((uintptr_t)p % 8, 0u);
        EXPECT_EQ(PrivateHeap::block_of(p), c.block);
        EXPECT_EQ(before - heap.free_bytes(), c.block);
    }
}

// A free block splits only when more than 16 bytes would remain; a remainder of 16 bytes or less
// stays with the allocation (and counts as used).
TEST(HeapLayout, SplitOnlyWhenMoreThanSixteenBytesRemain) {
    struct Case {
        size_t hole; // free block size
        size_t request;
        bool split;
        size_t remainder; // free block left in the hole
    };
    // Hole 40 with request 8 needs a block of 16 and leaves 24, so it splits. Request 16 needs 24
    // and leaves exactly 16, which is not enough. The boundary is therefore tested from both
    // sides.
    for(Case c : {Case{40, 8, true, 24}, Case{40, 16, false, 0}, Case{32, 8, false, 0}, Case{48, 16, true, 24},
                  Case{40, 24, false, 0}}) {
        SCOPED_TRACE(::testing::Message() << "hole " << c.hole << " request " << c.request);
        PrivateHeap heap(4096);
        // Asking for the hole size less the header gives a block of exactly c.hole, since the
        // sizes used are multiples of 8.
        void* hole = heap.alloc(c.hole - 8);
        // Without an allocated block behind it, the freed hole would merge with the rest of the
        // region and its size would be lost.
        void* guard = heap.alloc(8);
        ASSERT_EQ(PrivateHeap::block_of(hole), c.hole);
        ASSERT_EQ(PrivateHeap::header_of(guard), PrivateHeap::header_of(hole) + c.hole) << "adjacent";
        ASSERT_TRUE(heap.free(hole));
        size_t free_before = heap.free_bytes();

        void* p = heap.alloc(c.request);
        EXPECT_EQ(p, hole) << "first fit takes the hole";
        auto blocks = heap.free_blocks();
        if(c.split) {
            size_t taken = c.hole - c.remainder;
            EXPECT_EQ(PrivateHeap::block_of(p), taken);
            // At least two: the remainder in the hole and the free tail behind the guard.
            ASSERT_GE(blocks.size(), 2u);
            EXPECT_EQ(blocks[0], std::make_pair(PrivateHeap::header_of(hole) + taken, c.remainder));
            EXPECT_EQ(free_before - heap.free_bytes(), taken);
        } else {
            EXPECT_EQ(PrivateHeap::block_of(p), c.hole) << "the whole block is handed out";
            EXPECT_EQ(free_before - heap.free_bytes(), c.hole);
            ASSERT_GE(blocks.size(), 1u);
            EXPECT_GT(blocks[0].first, PrivateHeap::header_of(guard)) << "no sliver left in the hole";
        }
    }
}

TEST(HeapLayout, NeighboursCoalesceOnFree) {
    PrivateHeap heap(4096);
    size_t initial = heap.free_bytes();
    void* a = heap.alloc(24); // 32
    void* b = heap.alloc(24);
    void* c = heap.alloc(24);
    // Keeps c apart from the free tail, so that freeing c yields a block of its own.
    void* guard = heap.alloc(8);
    // b stays allocated between a and c, so the two free blocks of 32 cannot merge yet.
    ASSERT_TRUE(heap.free(a));
    ASSERT_TRUE(heap.free(c));
    auto blocks = heap.free_blocks();
    ASSERT_EQ(blocks.size(), 3u) << "a, c and the rest";
    EXPECT_EQ(blocks[0], std::make_pair(PrivateHeap::header_of(a), size_t(32)));
    EXPECT_EQ(blocks[1], std::make_pair(PrivateHeap::header_of(c), size_t(32)));
    // Joins both neighbours at once: 32 + 32 + 32 = 96, starting at the header of a.
    ASSERT_TRUE(heap.free(b));
    blocks = heap.free_blocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], std::make_pair(PrivateHeap::header_of(a), size_t(96))) << "one block of a, b and c";
    ASSERT_TRUE(heap.free(guard));
    blocks = heap.free_blocks();
    ASSERT_EQ(blocks.size(), 1u) << "merged with the rest of the region too";
    EXPECT_EQ(heap.free_bytes(), initial);
    EXPECT_EQ(blocks[0].second, initial);
}

TEST(HeapLayout, FiguresAndExhaustion) {
    PrivateHeap heap(256);
    size_t initial = heap.free_bytes();
    EXPECT_EQ(initial, 256u - 8u) << "the end marker takes the last 8 bytes";
    std::vector<void*> blocks;
    size_t lowest = heap.minimum();
    // Each request takes 24 of the 248 bytes. After nine, 32 are left; the tenth would leave 8,
    // too few to split off, so it takes all 32 and the free count reaches 0.
    while(void* p = heap.alloc(16)) {
        blocks.push_back(p);
        EXPECT_LE(heap.minimum(), lowest);
        lowest = heap.minimum();
    }
    EXPECT_EQ(heap.alloc(1), nullptr) << "reaching the end marker fails";
    EXPECT_EQ(heap.alloc(0), nullptr);
    EXPECT_EQ(heap.alloc(0x80000000U), nullptr) << "bit 31 set";
    for(void* p : blocks) heap.free(p);
    EXPECT_EQ(heap.free_bytes(), initial);
    EXPECT_EQ(heap.minimum(), lowest) << "the minimum never rises";
    EXPECT_FALSE(heap.free(blocks[0])) << "a second free is refused";
}

// ---------------------------------------------------------------- the firmware heap

TEST_F(KernelFixture, MemoryIsZeroFilledAndZeroedOnFree) {
    uint8_t* p = static_cast<uint8_t*>(orvo_malloc(64));
    for(int i = 0; i < 64; i++) ASSERT_EQ(p[i], 0);
    // Dirties the payload first, so that zeros seen after the free must come from the free itself.
    memset(p, 0xAB, 64);
    orvo_free(p);
    const volatile uint8_t* stale = p;
    int nonzero = 0;
    for(int i = 0; i < 64; i++) nonzero += stale[i] != 0;
    EXPECT_EQ(nonzero, 0) << "payload zeroed on free";
    uint8_t* q = static_cast<uint8_t*>(orvo_calloc(8, 8));
    for(int i = 0; i < 64; i++) ASSERT_EQ(q[i], 0);
    orvo_free(q);
    orvo_free(nullptr);
}

TEST_F(KernelFixture, ReallocCopiesTheUsableBytes) {
    uint8_t* p = static_cast<uint8_t*>(orvo_malloc(10));
    ASSERT_EQ(memmgr_heap_get_usable_size(p), 16u) << "a 24-byte block";
    // Fills all 16 usable bytes, not just the 10 requested: the copy is made by usable size, so
    // bytes 10 to 15 must survive as well.
    memset(p, 0x5A, 16);
    uint8_t* grown = static_cast<uint8_t*>(orvo_realloc(p, 100));
    for(int i = 0; i < 16; i++) EXPECT_EQ(grown[i], 0x5A) << i;
    for(int i = 16; i < 100; i++) ASSERT_EQ(grown[i], 0) << i;
    uint8_t* small = static_cast<uint8_t*>(orvo_realloc(grown, 4));
    for(int i = 0; i < 4; i++) EXPECT_EQ(small[i], 0x5A);
    EXPECT_EQ(orvo_realloc(small, 0), nullptr) << "size 0 frees";
    void* fresh = orvo_realloc(nullptr, 8);
    EXPECT_NE(fresh, nullptr);
    orvo_free(fresh);

    char* copy = orvo_strdup("firmware");
    EXPECT_STREQ(copy, "firmware");
    orvo_free(copy);
}

TEST_F(KernelFixture, StatisticsOfTheFirmwareHeap) {
    EXPECT_EQ(memmgr_get_total_heap(), (size_t)ORVO_HEAP_REGION_SIZE);
    size_t free_before = memmgr_get_free_heap();
    size_t min_before = memmgr_get_minimum_free_heap();
    EXPECT_LE(free_before, memmgr_get_total_heap());
    EXPECT_LE(min_before, free_before);
    void* big = orvo_malloc(100000);
    // 100000 + 8 is already a multiple of 8, so no rounding is added.
    EXPECT_EQ(free_before - memmgr_get_free_heap(), 100008u);
    EXPECT_LE(memmgr_get_minimum_free_heap(), min_before);
    size_t min_low = memmgr_get_minimum_free_heap();
    orvo_free(big);
    EXPECT_EQ(memmgr_get_free_heap(), free_before);
    EXPECT_EQ(memmgr_get_minimum_free_heap(), min_low) << "never increases";
    EXPECT_LE(memmgr_heap_get_max_free_block(), memmgr_get_free_heap());
    EXPECT_GT(memmgr_heap_get_max_free_block(), 100000u);
    EXPECT_EQ(memmgr_pool_get_free(), 0u);
    EXPECT_EQ(memmgr_pool_get_max_block(), 0u);
    EXPECT_EQ(xPortGetFreeHeapSize(), memmgr_get_free_heap());
}

TEST_F(KernelFixture, FreeBlocksArePrintedToTheCallersStdout) {
    std::string out;
    run_in_thread([&] {
        // The callback belongs to the thread that installs it, so it is set inside the thread that
        // also prints.
        orvo_thread_set_stdout_callback(
            [](const char* data, size_t size, void* ctx) { static_cast<std::string*>(ctx)->append(data, size); }, &out);
        void* a = orvo_malloc(200);
        void* b = orvo_malloc(8);
        orvo_free(a); // a hole in front of b
        memmgr_heap_printf_free_blocks();
        orvo_free(b);
    });
    // every line is "A 0x<hex> S <decimal>\r\n"
    size_t lines = 0;
    size_t pos = 0;
    while(pos < out.size()) {
        size_t end = out.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos) << out;
        std::string text = out.substr(pos, end - pos);
        unsigned long long address = 0;
        unsigned long size = 0;
        char tail = 0;
        // The trailing %c matches only if something follows the number; a result of 2 therefore
        // proves that the line ends there, while 3 would mean extra text.
        ASSERT_EQ(sscanf(text.c_str(), "A 0x%llx S %lu%c", &address, &size, &tail), 2) << text;
        EXPECT_GT(size, 0u);
        lines++;
        pos = end + 2;
    }
    // b is still allocated when the list is printed, so the hole left by a and the other free
    // memory make two lines at least.
    EXPECT_GE(lines, 2u);
}

TEST_F(KernelFixture, ContainersOfTheFirmwareUseTheHeap) {
    // The inner scope ends before the second reading, so both containers have given back their
    // memory by then.
    size_t before = memmgr_get_free_heap();
    {
        std::pmr::vector<uint32_t> numbers(orvo_pmr_resource());
        numbers.resize(1000);
        // 1000 elements of 4 bytes plus the block header take more than 4000 bytes, hence the
        // strict comparison.
        EXPECT_LT(memmgr_get_free_heap(), before - 4000);
        struct alignas(64) Wide {
            uint8_t bytes[64];
        };
        // 64 is more than the 8-byte alignment of heap blocks, so the resource has to align the
        // address itself. The same size and alignment must be passed back on release.
        void* wide = orvo_pmr_resource()->allocate(sizeof(Wide), alignof(Wide));
        EXPECT_EQ((uintptr_t)wide % 64, 0u);
        orvo_pmr_resource()->deallocate(wide, sizeof(Wide), alignof(Wide));
        std::vector<int, orvo::Allocator<int>> plain(500, 1);
        EXPECT_EQ(plain[499], 1);
    }
    EXPECT_EQ(memmgr_get_free_heap(), before);
}

// Each death test runs its statement in a child process, so the broken heap state never reaches
// the tests that follow.
TEST_F(KernelFixture, HeapMisuseStopsTheSystem) {
    EXPECT_DEATH(orvo_malloc(0), "malloc\\(0\\)");
    EXPECT_DEATH(orvo_malloc(ORVO_HEAP_REGION_SIZE), "out of memory");
    EXPECT_DEATH(orvo_malloc(0x80000000U), "out of memory");
    EXPECT_DEATH(
        {
            void* p = orvo_malloc(32);
            orvo_free(p);
            orvo_free(p);
        },
        "FreeRTOS Assert");
    EXPECT_DEATH(
        {
            static uint64_t outside[4];
            orvo_free(&outside[2]);
        },
        "orvo_assert failed");
    EXPECT_DEATH(orvo_strdup(nullptr), "orvo_check failed");
}

} // namespace
