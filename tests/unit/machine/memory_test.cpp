// The byte arena with far addresses, and the run time's heap in it.
#include "platform/machine/memory.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "platform/machine/runtime.h"

namespace {

using pc::FarAddress;
using pc::Memory;

TEST(FarAddressTest, LinearNormalisedAndOffsetWrap) {
  EXPECT_EQ((FarAddress{0x1234, 0x0010}.Linear()), 0x12350u);
  EXPECT_EQ((FarAddress{0x1235, 0x0000}.Linear()), 0x12350u);
  EXPECT_EQ((FarAddress{0xFFFF, 0xFFFF}.Linear()), 0x10FFEFu);   // above 1 MiB: no 20-bit wrap
  EXPECT_EQ((FarAddress{0x12345, 0x0001}.Linear()), 0x123451u);  // a 32-bit segment
  EXPECT_EQ(FarAddress::Normalised(0x12359), (FarAddress{0x1235, 0x0009}));
  EXPECT_EQ((FarAddress{0x2000, 0xFFFE}.PlusOffset(5)), (FarAddress{0x2000, 0x0003}));
}

TEST(MemoryTest, WordsAreLittleEndianAndWrapInTheirSegment) {
  Memory memory(0x30000);
  memory.Write16(FarAddress{0x1000, 0x0100}, 0xBEEF);
  EXPECT_EQ(memory.ReadLinear8(0x10100), 0xEF);
  EXPECT_EQ(memory.ReadLinear8(0x10101), 0xBE);

  // A word at offset FFFFh has its high byte at offset 0 of the same segment, not at 20000h.
  memory.Write16(FarAddress{0x1000, 0xFFFF}, 0x1234);
  EXPECT_EQ(memory.ReadLinear8(0x1FFFF), 0x34);
  EXPECT_EQ(memory.ReadLinear8(0x10000), 0x12);
  EXPECT_EQ(memory.ReadLinear8(0x20000), 0x00);
  EXPECT_EQ(memory.Read16(FarAddress{0x1000, 0xFFFF}), 0x1234);

  memory.Write32(FarAddress{0x1000, 0xFFFE}, 0xA1B2C3D4);
  EXPECT_EQ(memory.Read16(FarAddress{0x1000, 0xFFFE}), 0xC3D4);
  EXPECT_EQ(memory.Read16(FarAddress{0x1000, 0x0000}), 0xA1B2);
  EXPECT_EQ(memory.Read32(FarAddress{0x1000, 0xFFFE}), 0xA1B2C3D4u);
  memory.Write32(FarAddress{0x1000, 0x0201}, 0x01020304);  // not on a multiple of four
  EXPECT_EQ(memory.Read32(FarAddress{0x1000, 0x0201}), 0x01020304u);
  EXPECT_EQ(memory.Read32(FarAddress{0x1000, 0x0200}), 0x02030400u);

  memory.WriteFar(FarAddress{0, 0x20}, FarAddress{0xF000, 0xFEA5});
  EXPECT_EQ(memory.Read16(FarAddress{0, 0x20}), 0xFEA5);  // offset first
  EXPECT_EQ(memory.Read16(FarAddress{0, 0x22}), 0xF000);  // then segment
  EXPECT_EQ(memory.ReadFar(FarAddress{0, 0x20}), (FarAddress{0xF000, 0xFEA5}));
}

// The arena is reserved, not filled: a large one costs resident memory only where it is
// written, and a byte never written reads 00h.
TEST(MemoryTest, ALargeArenaIsTouchedOnlyWhereWritten) {
  auto resident_bytes = [] {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size_pages = 0, resident_pages = 0;
    statm >> size_pages >> resident_pages;
    return resident_pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  };
  constexpr std::uint64_t kArena = std::uint64_t{1} << 30;
  const std::uint64_t before = resident_bytes();
  Memory memory(kArena);
  for (std::uint64_t at : {std::uint64_t{0}, kArena / 2, kArena - 1}) {
    EXPECT_EQ(memory.ReadLinear8(at), 0x00);
    memory.WriteLinear8(at, 0x5A);
    EXPECT_EQ(memory.ReadLinear8(at), 0x5A);
  }
  EXPECT_EQ(memory.ReadLinear8(kArena / 4), 0x00);
  EXPECT_LT(resident_bytes() - std::min(before, resident_bytes()), std::uint64_t{64} << 20);
}

TEST(MemoryTest, OutsideTheArenaReadsSilenceAndDropsWrites) {
  Memory memory(0x1000);
  memory.Write8(FarAddress{0x0100, 0x0000}, 0x11);  // linear 1000h: just outside
  EXPECT_EQ(memory.Read8(FarAddress{0x0100, 0x0000}), pc::kSilentByte);
  EXPECT_EQ(memory.Read8(FarAddress{0xFFFFFFFF, 0xFFFF}), pc::kSilentByte);
  memory.Write8(FarAddress{0xFFFFFFFF, 0xFFFF}, 0x22);

  // A word that straddles the end keeps its inside byte; the outside one reads 80h.
  memory.Write16(FarAddress{0x00FF, 0x000F}, 0x3344);
  EXPECT_EQ(memory.ReadLinear8(0xFFF), 0x44);
  EXPECT_EQ(memory.Read16(FarAddress{0x00FF, 0x000F}), 0x8044);

  // Bulk copies and fills clip at the end the same way.
  const std::array<std::uint8_t, 4> source{1, 2, 3, 4};
  memory.CopyIn(0xFFE, source);
  std::array<std::uint8_t, 4> back{};
  memory.CopyOut(0xFFE, back);
  EXPECT_EQ(back, (std::array<std::uint8_t, 4>{1, 2, 0x80, 0x80}));
  memory.Fill(0xFFC, 100, 0x5A);
  memory.CopyOut(0xFFB, back);
  EXPECT_EQ(back, (std::array<std::uint8_t, 4>{0, 0x5A, 0x5A, 0x5A}));
  EXPECT_EQ(memory.ReadLinear8(0xFFF), 0x5A);
  // A double word: the last four bytes inside, then one beyond the end.
  EXPECT_EQ(memory.Read32(FarAddress{0x00FF, 0x000C}), 0x5A5A5A5Au);
  EXPECT_EQ(memory.Read32(FarAddress{0x00FF, 0x000D}), 0x805A5A5Au);
  // The arena starts zeroed.
  EXPECT_EQ(memory.ReadLinear8(0), 0);
}

// The heap of a run time that owns 64 KiB above 1 MiB.
class HeapTest : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kOrigin = pc::kHeapOrigin;
  static constexpr std::uint64_t kBytes = 0x10000;
  pc::RunTime runtime{kOrigin, kBytes};
};

TEST_F(HeapTest, StartsEmptyAndAllocatesInEightByteSteps) {
  EXPECT_EQ(runtime.HeapTop(), (FarAddress{0x10000, 0}));
  EXPECT_EQ(runtime.HeapEnd(), (FarAddress{0x11000, 0}));
  EXPECT_EQ(runtime.FreeMemory(), static_cast<std::int64_t>(kBytes));

  const FarAddress a = runtime.Allocate(1);
  const FarAddress b = runtime.Allocate(9);
  const FarAddress c = runtime.Allocate(16);
  EXPECT_EQ(a.Linear(), kOrigin);
  EXPECT_EQ(b.Linear(), kOrigin + 8);
  EXPECT_EQ(c.Linear(), kOrigin + 24);
  EXPECT_LT(c.offset, 16);  // heap pointers are normalised
  EXPECT_EQ(runtime.HeapTop().Linear(), kOrigin + 40);
  EXPECT_EQ(runtime.FreeMemory(), static_cast<std::int64_t>(kBytes - 40));
}

TEST_F(HeapTest, AllocationThatDoesNotFitIsRunError203) {
  runtime.Allocate(kBytes - 8);
  try {
    runtime.Allocate(9);
    FAIL() << "no run error";
  } catch (const pc::RunError& error) {
    EXPECT_EQ(error.Number(), pc::kRunErrorHeapOverflow);
  }
  EXPECT_EQ(runtime.Allocate(8).Linear(), kOrigin + kBytes - 8);  // the last 8 bytes still fit
  EXPECT_EQ(runtime.FreeMemory(), 0);
}

TEST_F(HeapTest, FreedBlocksAreReusedMergedAndGiveBackTheTop) {
  const FarAddress a = runtime.Allocate(100);  // 104 bytes
  const FarAddress b = runtime.Allocate(50);   // 56
  const FarAddress c = runtime.Allocate(8);
  const FarAddress d = runtime.Allocate(8);
  const std::int64_t free_after = runtime.FreeMemory();

  runtime.Free(b, 50);  // a hole below the top counts as free memory
  EXPECT_EQ(runtime.FreeMemory(), free_after + 56);
  EXPECT_EQ(runtime.HeapTop(), FarAddress::Normalised(d.Linear() + 8));
  runtime.Free(a, 100);  // merges with the hole above it
  EXPECT_EQ(runtime.FreeMemory(), free_after + 160);
  EXPECT_EQ(runtime.Allocate(160).Linear(), a.Linear());  // fits only in the merged hole

  runtime.Free(a, 160);
  runtime.Free(d, 8);  // the top block goes back above the top...
  EXPECT_EQ(runtime.HeapTop(), d);
  runtime.Free(c, 8);  // ...and so does the hole that now touches it
  EXPECT_EQ(runtime.HeapTop().Linear(), kOrigin);
  EXPECT_EQ(runtime.FreeMemory(), static_cast<std::int64_t>(kBytes));
}

TEST_F(HeapTest, FreeingOutsideTheHeapIsRunError204) {
  runtime.Allocate(64);
  const std::vector<std::pair<FarAddress, std::uint32_t>> bad{
      {FarAddress::Normalised(kOrigin - 8), 8},    // below the heap
      {FarAddress::Normalised(kOrigin + 64), 8},   // at the top
      {FarAddress::Normalised(kOrigin + 32), 64},  // reaches above the top
  };
  for (const auto& [block, bytes] : bad) {
    try {
      runtime.Free(block, bytes);
      ADD_FAILURE() << "no run error for " << block.Linear();
    } catch (const pc::RunError& error) {
      EXPECT_EQ(error.Number(), pc::kRunErrorInvalidPointer);
    }
  }
}

TEST_F(HeapTest, SetHeapTopClampsAndForgetsFreeSpaceAboveIt) {
  runtime.SetHeapTop(FarAddress::Normalised(kOrigin - 100));
  EXPECT_EQ(runtime.HeapTop().Linear(), kOrigin);
  runtime.SetHeapTop(FarAddress::Normalised(kOrigin + kBytes + 100));
  EXPECT_EQ(runtime.HeapTop().Linear(), kOrigin + kBytes);
  EXPECT_EQ(runtime.FreeMemory(), 0);

  // A sample image kept at the top: blocks above the new top are gone, and a free block that
  // the new top cuts counts only below it.
  runtime.SetHeapTop(FarAddress::Normalised(kOrigin));
  const FarAddress a = runtime.Allocate(64);
  const FarAddress b = runtime.Allocate(64);
  runtime.Allocate(64);
  runtime.Free(b, 64);  // hole at 64..128
  runtime.SetHeapTop(FarAddress::Normalised(kOrigin + 96));
  EXPECT_EQ(runtime.HeapTop().Linear(), kOrigin + 96);
  EXPECT_EQ(runtime.FreeMemory(), static_cast<std::int64_t>(kBytes - 64));
  runtime.Free(a, 64);
  EXPECT_EQ(runtime.HeapTop().Linear(), kOrigin);
  EXPECT_EQ(runtime.FreeMemory(), static_cast<std::int64_t>(kBytes));
}

}  // namespace
