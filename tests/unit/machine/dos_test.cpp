// DOS as the program sees it: its segment prefix, environment and path, file reads into
// emulated memory, the memory block and program execution.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "unit/machine/machine_fixture.h"

namespace {

using machine_test::TestPc;
using pc::DosError;
using pc::FarAddress;

TEST(DosTest, PrefixHoldsTheCommandTailEnvironmentAndProgramPath) {
  TestPc pc(pc::ClockMode::kFast,
            "",
            pc::DosSetup{" song.voc /S8000", "C:\\TOOLS\\VOXTA.EXE", {"PATH=C:\\", "COMSPEC=C:\\COMMAND.COM"}});
  pc::Dos& dos = pc.machine.dos();
  pc::Memory& memory = pc.machine.memory();
  EXPECT_EQ(memory.Read16(dos.Psp()), 0x20CD);  // INT 20h
  // The count at 80h covers the 16 characters of the tail, leading space included, but not the
  // carriage return that follows them at 91h.
  EXPECT_EQ(memory.Read8(dos.Psp().PlusOffset(0x80)), 16);
  EXPECT_EQ(memory.Read8(dos.Psp().PlusOffset(0x81 + 16)), '\r');
  EXPECT_EQ(memory.Read16(dos.Psp().PlusOffset(0x2C)), pc::kEnvironmentSegment);
  EXPECT_EQ(dos.CommandTail(), " song.voc /S8000");
  EXPECT_EQ(dos.Environment("COMSPEC"), "C:\\COMMAND.COM");
  EXPECT_EQ(dos.Environment("PATH"), "C:\\");
  // A name must match in full up to its equals sign: the first six letters of COMSPEC find
  // nothing, just like a name that is not set.
  EXPECT_EQ(dos.Environment("COMSPE"), "");
  EXPECT_EQ(dos.Environment("NOTSET"), "");
  EXPECT_EQ(dos.ProgramPath(), "C:\\TOOLS\\VOXTA.EXE");
}

TEST(DosTest, EmptyEnvironmentStillLeadsToTheProgramPath) {
  // With no variables at all, the path must still be found behind the empty list of strings.
  TestPc pc(pc::ClockMode::kFast, "", pc::DosSetup{"", "C:\\VOXTA.EXE", {}});
  EXPECT_EQ(pc.machine.dos().CommandTail(), "");
  EXPECT_EQ(pc.machine.dos().Environment("COMSPEC"), "");
  EXPECT_EQ(pc.machine.dos().ProgramPath(), "C:\\VOXTA.EXE");
}

TEST(DosTest, LongCommandTailIsCutToWhatThePrefixHolds) {
  TestPc pc(pc::ClockMode::kFast, "", pc::DosSetup{std::string(200, 'x'), "C:\\VOXTA.EXE", {}});
  // The tail area runs from 80h to FFh, 128 bytes: one for the count and one for the closing
  // carriage return leave 126 for text.
  EXPECT_EQ(pc.machine.dos().CommandTail(), std::string(126, 'x'));
  EXPECT_EQ(pc.machine.memory().Read8(pc.machine.dos().Psp().PlusOffset(0xFF)), '\r');
}

TEST(DosTest, ReadLandsInMemoryAndWrapsInItsSegment) {
  TestPc pc;
  std::string content;
  // Each byte holds its own index modulo 256, so a value read back tells which file position it
  // came from.
  for (int i = 0; i < 300; ++i) content.push_back(static_cast<char>(i));
  pc.files.Add("C:\\DATA.BIN", content);
  pc::Dos& dos = pc.machine.dos();

  ASSERT_EQ(dos.FindFirst("C:\\DATA.BIN", pc::kFindRegularFiles), DosError::kNone);
  EXPECT_EQ(dos.TransferArea().size, 300);
  EXPECT_EQ(dos.FindFirst("C:\\NONE.BIN", pc::kFindRegularFiles), DosError::kNoMoreFiles);
  EXPECT_EQ(dos.TransferArea().name, "C:\\DATA.BIN");  // a failed find leaves the area as it was

  std::uint16_t handle = 0;
  ASSERT_EQ(dos.Open("C:\\DATA.BIN", pc::kOpenReadDenyWrite, handle), DosError::kNone);
  std::uint16_t bytes_read = 0;
  // Only 16 bytes fit before the end of the segment: file bytes 0 to 15 go to FFF0h-FFFFh, and 16
  // to 39 continue at 0000h-0017h.
  const FarAddress destination{0x2000, 0xFFF0};
  ASSERT_EQ(dos.Read(handle, 40, destination, bytes_read), DosError::kNone);
  EXPECT_EQ(bytes_read, 40);
  pc::Memory& memory = pc.machine.memory();
  EXPECT_EQ(memory.Read8(destination), 0);
  EXPECT_EQ(memory.Read8(FarAddress{0x2000, 0xFFFF}), 15);
  EXPECT_EQ(memory.Read8(FarAddress{0x2000, 0x0000}), 16);  // the offset wrapped
  EXPECT_EQ(memory.Read8(FarAddress{0x2000, 0x0017}), 39);
  // Linear 30000h is 2000h * 16 + 10000h, where byte 16 would land without the wrap. This check
  // has to come before the next read, whose destination 3000:0000 is the same address.
  EXPECT_EQ(memory.ReadLinear8(0x30000), 0);  // nothing beyond the segment

  std::uint32_t position = 0;
  // Ten back from the end of 300 bytes is 290, which leaves bytes 290 to 299 for the read of 100
  // below.
  ASSERT_EQ(dos.Seek(handle, -10, pc::kSeekFromEnd, position), DosError::kNone);
  EXPECT_EQ(position, 290u);
  ASSERT_EQ(dos.Read(handle, 100, FarAddress{0x3000, 0}, bytes_read), DosError::kNone);
  EXPECT_EQ(bytes_read, 10);  // a short read at the end
  // Index 299 was stored as 299 - 256 = 43, and the cast does the same reduction here.
  EXPECT_EQ(memory.Read8(FarAddress{0x3000, 9}), static_cast<std::uint8_t>(299));
  EXPECT_EQ(dos.Close(handle), DosError::kNone);
  EXPECT_EQ(dos.Read(handle, 1, FarAddress{0x3000, 0}, bytes_read), DosError::kInvalidHandle);
}

TEST(DosTest, ProgramBlockReachesTheHeapEndAndGrowsOnlyInsideMemory) {
  TestPc pc;
  pc::Dos& dos = pc.machine.dos();
  const std::uint64_t heap_end = pc.machine.runtime().HeapEnd().Linear();
  // The block is counted in paragraphs of 16 bytes from the segment prefix, not from address 0.
  EXPECT_EQ(dos.ProgramBlockParagraphs(), (heap_end - dos.Psp().Linear()) / 16);
  EXPECT_TRUE(dos.ResizeProgramBlock(0x1000));
  EXPECT_EQ(dos.ProgramBlockParagraphs(), 0x1000u);
  // As many paragraphs as the whole memory holds cannot fit when counted from the prefix, which
  // lies above address 0. The refusal must keep the earlier size of 1000h.
  EXPECT_FALSE(dos.ResizeProgramBlock(static_cast<std::uint32_t>(pc.machine.memory().Size() / 16)));
  EXPECT_EQ(dos.ProgramBlockParagraphs(), 0x1000u);
}

TEST(DosTest, ExecuteUsesTheServiceWithATailOfAtMost127) {
  TestPc pc;
  pc::Dos& dos = pc.machine.dos();
  int exit_code = -1;
  EXPECT_EQ(dos.Execute("C:\\COMMAND.COM", "", exit_code), DosError::kFileNotFound);  // no service
  std::string seen_program, seen_tail;
  machine_test::FunctionProcesses processes([&](const std::string& program, const std::string& tail, int& code) {
    seen_program = program;
    seen_tail = tail;
    code = 4;
    return DosError::kNone;
  });
  pc.machine.host().processes = &processes;
  // The tail is 4 + 200 = 204 characters long. It is cut to 127 without an error, and the cut
  // comes off the end, so the leading " /C " survives.
  EXPECT_EQ(dos.Execute("C:\\COMMAND.COM", " /C " + std::string(200, 'y'), exit_code), DosError::kNone);
  EXPECT_EQ(exit_code, 4);
  EXPECT_EQ(seen_program, "C:\\COMMAND.COM");
  EXPECT_EQ(seen_tail.size(), 127u);
  EXPECT_EQ(seen_tail.substr(0, 4), " /C ");
}

}  // namespace
