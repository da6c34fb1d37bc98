// The disk layer on a temporary folder: its error lines and exit codes, long reads in pieces,
// the segment split, look-ups and resolved names.
#include "samples/disk_drv.h"

#include <sys/stat.h>

#include "samples_fixture.h"

namespace {

using namespace samples_test;

// A far address maps to segment times 16 plus offset, so 0x10000 * 16 + 0 = 0x100000. The
// segment-split test reads that same linear address as a literal, so the two must change together.
constexpr pc::FarAddress kHeap{0x10000, 0};  // linear 1 MiB, the start of the heap

Bytes Pattern(std::size_t size) {
  Bytes out(size);
  // The i * 7 part alone repeats every 256 bytes, so data misplaced by 64 KiB would still compare
  // equal. The i / 251 part breaks that: byte 0 is 0, while byte 65536 is 261 cut to 8 bits, which
  // is 5.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return out;
}

// Gives each test a disk layer on the base fixture's machine. Failures surface as pc::ProgramEnd,
// which EndCode turns into an exit code. host_ collects the error lines and files_ the size of
// each read asked for; both outlive a machine replaced by MakeMachine, so tests clear them before
// measuring.
class DiskDrvTest : public SamplesTest {
 protected:
  void SetUp() override {
    // The base goes first because it creates machine_, which the next line dereferences.
    SamplesTest::SetUp();
    disk_ = std::make_unique<vox::DiskDrv>(*machine_);
    disk_->Init();
  }
  void TearDown() override {
    // The disk layer is built on *machine_, so it goes before the base class destroys the machine.
    disk_.reset();
    SamplesTest::TearDown();
  }

  // Reads by linear address, so one call can check a run that spans several segments.
  Bytes MemoryAt(std::uint64_t linear, std::size_t size) {
    Bytes out(size);
    machine_->memory().CopyOut(linear, out);
    return out;
  }

  std::unique_ptr<vox::DiskDrv> disk_;
};

TEST_F(DiskDrvTest, ErrorCodesWriteTheirLineAndExitWithTheLowByte) {
  struct Case {
    std::int16_t code;
    const char* line;
    int exit_code;
  };
  const Case cases[] = {
      {1, "DiskDrv Error! Invalid PC DOS function number.", 1},
      {2, "DiskDrv Error! File not found.", 2},
      {3, "DiskDrv Error! Path not found.", 3},
      {4, "DiskDrv Error! Too many open files.", 4},
      {5, "DiskDrv Error! Access denied.", 5},
      {6, "DiskDrv Error! Incorrect nid.", 6},
      {12, "DiskDrv Error! Bad access code.", 12},
      {-1, "DiskDrv Error! DD-Copy range error.", 255},
      {8, "DiskDrv Error! Error No:   8", 8},
      {25, "DiskDrv Error! Error No:  25", 25},
      {300, "DiskDrv Error! Error No: 300", 300 & 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    host_.lines.clear();
    // The process code is the low byte of the DOS error: -1 gives 0xFF = 255, and 300 = 0x12C
    // gives 0x2C = 44. Codes without a text of their own print their number right-aligned in three
    // columns.
    EXPECT_EQ(EndCode([&] { disk_->DDError(c.code); }), c.exit_code);
    EXPECT_EQ(host_.lines, std::vector<std::string>{c.line});
  }
  host_.lines.clear();
  // Code 0 means no error: DDError returns to its caller and writes nothing, so it can be called
  // on any result.
  EXPECT_EQ(EndCode([&] { disk_->DDError(0); }), std::nullopt);
  EXPECT_TRUE(host_.lines.empty());
}

TEST_F(DiskDrvTest, FailuresOfRealOperationsEndTheProgram) {
  WriteFile("five.bin", Pattern(5));
  std::filesystem::create_directory(root_ / "folder");
  struct Case {
    const char* what;
    // The bodies capture by reference and look up disk_ only when run, so they use the layer
    // rebuilt in the loop and not the one present when the table was made.
    std::function<void()> body;
    const char* line;
    int exit_code;
  };
  const Case cases[] = {
      {"short read",
       [&] { disk_->DDCopy(disk_->DDOpen("five.bin"), 6, kHeap); },
       "DiskDrv Error! DD-Copy range error.",
       255},
      {"short read into a buffer",
       [&] {
         // This overload takes its count from the buffer's size: 6 wanted from a 5-byte file is
         // one short, and a short read is an error rather than a partial success.
         Bytes b(6);
         disk_->DDCopy(disk_->DDOpen("five.bin"), b);
       },
       "DiskDrv Error! DD-Copy range error.",
       255},
      {"short long read",
       [&] { disk_->DDCopyLong(disk_->DDOpen("five.bin"), 70000, kHeap); },
       "DiskDrv Error! DD-Copy range error.",
       255},
      {"close a handle not open", [&] { disk_->DDClose(17); }, "DiskDrv Error! Incorrect nid.", 6},
      {"close twice",
       [&] {
         const vox::DiskFile f = disk_->DDOpen("five.bin");
         disk_->DDClose(f);
         disk_->DDClose(f);
       },
       "DiskDrv Error! Incorrect nid.",
       6},
      {"open a missing file", [&] { disk_->DDOpen("none.bin"); }, "DiskDrv Error! File not found.", 2},
      {"open in a missing folder", [&] { disk_->DDOpen("nowhere\\five.bin"); }, "DiskDrv Error! Path not found.", 3},
      {"open a folder", [&] { disk_->DDOpen("folder"); }, "DiskDrv Error! Access denied.", 5},
      {"seek before the start",
       [&] { disk_->DDSeek(disk_->DDOpen("five.bin"), -1, pc::kSeekFromStart); },
       "DiskDrv Error! Error No:  25",
       25},
      {"seek with a bad origin",
       [&] { disk_->DDSeek(disk_->DDOpen("five.bin"), 0, 3); },
       "DiskDrv Error! Invalid PC DOS function number.",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeMachine({});  // a fresh handle table each time
    // MakeMachine has replaced the machine, so the layer must be rebuilt on the new one before the
    // body runs.
    disk_ = std::make_unique<vox::DiskDrv>(*machine_);
    disk_->Init();
    host_.lines.clear();
    EXPECT_EQ(EndCode(c.body), c.exit_code);
    EXPECT_EQ(host_.lines, std::vector<std::string>{c.line});
  }
}

TEST_F(DiskDrvTest, TheSixteenthOpenFileIsTooMany) {
  WriteFile("five.bin", Pattern(5));
  // Nothing is closed here, so every slot ends up taken. A failure inside this loop would throw
  // ProgramEnd past the test and fail it, which proves that all these opens succeed.
  for (std::size_t i = 0; i < host::HostFileSystem::kHandleSlots; ++i) disk_->DDOpen("five.bin");
  EXPECT_EQ(EndCode([&] { disk_->DDOpen("five.bin"); }), 4);
  EXPECT_EQ(host_.lines.back(), "DiskDrv Error! Too many open files.");
}

TEST_F(DiskDrvTest, ErrorDuringStandardOutputGoesToTheScreen) {
  // From here ordinary console output would go to DOS standard output; the error line must still
  // arrive as a console line and leave standard_output empty.
  machine_->console().AttachToStandardHandles(true);
  EXPECT_EQ(EndCode([&] { disk_->DDError(-1); }), 255);
  EXPECT_EQ(host_.standard_output, "");
  EXPECT_EQ(host_.lines, std::vector<std::string>{"DiskDrv Error! DD-Copy range error."});
}

TEST_F(DiskDrvTest, LongReadsGoInPiecesOfAtMost65535Bytes) {
  const Bytes content = Pattern(200000);
  WriteFile("big.bin", content);
  struct Case {
    std::int32_t count;
    std::vector<std::size_t> reads;
  };
  const Case cases[] = {
      {65536, {65535, 1}},
      {65535, {65535}},
      {1, {1}},
      {0, {}},
      {-1, {}},  // a negative count reads nothing rather than its low 16 bits
      // Each piece starts 0Fh further into its segment, so from the second on it crosses the
      // segment end and is read in two parts.
      {200000, {65535, 65521, 14, 65506, 29, 3395}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    // One byte more than the largest count, so that even the 200000 case has an 0xEE guard byte
    // behind its data.
    machine_->memory().Fill(kHeap.Linear(), 200001, 0xEE);
    const vox::DiskFile file = disk_->DDOpen("big.bin");
    files_.reads.clear();
    disk_->DDCopyLong(file, c.count, kHeap);
    // For 200000 the second piece starts at offset 15, leaving 65536 - 15 = 65521 bytes in the
    // segment and 14 for the next. The third starts at 30: 65506 + 29. Three pieces of 65535 make
    // 196605, so 3395 remain.
    EXPECT_EQ(files_.reads, c.reads);
    // Moving by 0 from the current position only reports it: the file must have advanced by
    // exactly the count, or not at all for a negative one.
    EXPECT_EQ(disk_->DDSeek(file, 0, pc::kSeekFromCurrent), std::max(c.count, 0));
    disk_->DDClose(file);
    const std::size_t read = static_cast<std::size_t>(std::max(c.count, 0));
    EXPECT_EQ(MemoryAt(kHeap.Linear(), read),
              Bytes(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(read)));
    EXPECT_EQ(machine_->memory().ReadLinear8(kHeap.Linear() + read), 0xEE) << "nothing beyond the count";
  }
}

TEST_F(DiskDrvTest, LongReadFromAnUnalignedAddressLandsContiguously) {
  const Bytes content = Pattern(140000);
  WriteFile("big.bin", content);
  const pc::FarAddress destination{0x10000, 0xFFF8};  // every piece crosses a segment end
  const vox::DiskFile file = disk_->DDOpen("big.bin");
  // 140000 bytes make three pieces of 65535, 65535 and 8930. Only 8 bytes fit before the first
  // segment end, and the comparison below as one linear run would show any gap or overlap at a
  // join.
  disk_->DDCopyLong(file, 140000, destination);
  disk_->DDClose(file);
  EXPECT_EQ(MemoryAt(destination.Linear(), content.size()), content);
}

TEST_F(DiskDrvTest, ReadCrossingASegmentEndIsSplitThere) {
  const Bytes content = Pattern(64);
  WriteFile("small.bin", content);
  struct Case {
    pc::FarAddress destination;
    std::uint16_t count;
    std::vector<std::size_t> reads;
  };
  const Case cases[] = {
      {{0x10000, 0xFFF0}, 32, {16, 16}},
      {{0x10000, 0xFFF0}, 16, {16}},  // ends exactly at the segment end
      {{0x10000, 0xFFFF}, 2, {1, 1}},
      {{0x12345, 0x0010}, 64, {64}},
      {{0x10000, 0x0000}, 0, {0}},  // a read of nothing succeeds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination.offset);
    // Covers 16 bytes before the destination and 112 from it on, enough for the guard bytes on
    // both sides of the longest read, 64.
    machine_->memory().Fill(c.destination.Linear() - 16, 128, 0xEE);
    const vox::DiskFile file = disk_->DDOpen("small.bin");
    files_.reads.clear();
    disk_->DDCopy(file, c.count, c.destination);
    disk_->DDClose(file);
    // At offset 0xFFF0 there are 0x10000 - 0xFFF0 = 16 bytes left, so 32 splits into 16 and 16. A
    // count of 0 still issues one read of size 0, unlike DDCopyLong, which then issues none.
    EXPECT_EQ(files_.reads, c.reads);
    EXPECT_EQ(MemoryAt(c.destination.Linear(), c.count), Bytes(content.begin(), content.begin() + c.count));
    EXPECT_EQ(machine_->memory().ReadLinear8(c.destination.Linear() - 1), 0xEE);
    EXPECT_EQ(machine_->memory().ReadLinear8(c.destination.Linear() + c.count), 0xEE);
  }
  // Without the split the offset would wrap: the segment's first bytes must stay untouched.
  EXPECT_EQ(machine_->memory().ReadLinear8(0x100000), 0xEE);
}

TEST_F(DiskDrvTest, KeysTypedDuringALongReadAreTakenBetweenPieces) {
  WriteFile("big.bin", Pattern(140000));
  MakeMachine({{0, "a"}});
  // A keyboard handler of a program's own, through which the schedule's key comes.
  pc::Cpu& cpu = machine_->cpu();
  // The old vector must be fetched before SetVector replaces it; the hook passes the interrupt on
  // to it, so the BIOS still receives the key.
  const pc::FarAddress bios_keyboard = cpu.GetVector(0x09);
  cpu.SetVector(0x09, cpu.RegisterHandler("hook", [&cpu, bios_keyboard] { cpu.CallInterruptHandler(bios_keyboard); }));
  // The fixture's disk_ was built on the machine that MakeMachine replaced, so this test needs a
  // layer of its own.
  vox::DiskDrv disk(*machine_);
  disk.Init();
  const vox::DiskFile file = disk.DDOpen("big.bin");
  EXPECT_FALSE(machine_->bios().PeekKey());
  // Three pieces leave gaps between them in which the pending key can be delivered. It was not
  // there before the call, although it is scheduled for time 0.
  disk.DDCopyLong(file, 140000, kHeap);
  EXPECT_TRUE(machine_->bios().PeekKey());
  disk.DDClose(file);
}

TEST_F(DiskDrvTest, SeekReturnsTheNewPosition) {
  const Bytes content = Pattern(64);
  WriteFile("small.bin", content);
  const vox::DiskFile file = disk_->DDOpen("small.bin");
  EXPECT_EQ(disk_->DDSeek(file, 10, pc::kSeekFromStart), 10);
  EXPECT_EQ(disk_->DDSeek(file, 5, pc::kSeekFromCurrent), 15);
  // Offsets from the end are signed: 64 - 4 = 60, so the 4-byte read below ends exactly at the end
  // of the file and is not short.
  EXPECT_EQ(disk_->DDSeek(file, -4, pc::kSeekFromEnd), 60);
  Bytes four(4);
  disk_->DDCopy(file, four);
  EXPECT_EQ(four, Bytes(content.begin() + 60, content.end()));
  EXPECT_EQ(disk_->DDSeek(file, 100, pc::kSeekFromEnd), 164);  // past the end is allowed
  disk_->DDClose(file);
}

TEST_F(DiskDrvTest, FindFirstTakesRegularFilesOnly) {
  WriteFile("Song.voc", Pattern(123));
  WriteFile(".hidden.voc", Pattern(7));
  WriteFile("locked.wav", Pattern(9));
  chmod((root_ / "locked.wav").c_str(), 0444);
  // Its name would match a look-up for a .voc file, so only its being a directory can make the
  // look-up below fail.
  std::filesystem::create_directory(root_ / "folder.voc");

  ASSERT_TRUE(disk_->DDFindFirst("song.voc"));
  EXPECT_EQ(disk_->SearchRec().name, "SONG.VOC");
  EXPECT_EQ(disk_->SearchRec().size, 123);

  EXPECT_FALSE(disk_->DDFindFirst("folder.voc"));
  EXPECT_FALSE(disk_->DDFindFirst("none.voc"));
  EXPECT_EQ(disk_->SearchRec().name, "SONG.VOC") << "a failed look-up leaves the record alone";

  ASSERT_TRUE(disk_->DDFindFirst(".hidden.voc"));
  EXPECT_EQ(disk_->SearchRec().size, 7);
  // The leading dot of the host name becomes the DOS hidden attribute, and the missing write
  // permission of locked.wav the read-only one. Neither keeps a file from being found.
  EXPECT_TRUE(disk_->SearchRec().attribute & pc::kAttributeHidden);
  ASSERT_TRUE(disk_->DDFindFirst("locked.wav"));
  EXPECT_TRUE(disk_->SearchRec().attribute & pc::kAttributeReadOnly);
}

TEST_F(DiskDrvTest, NamesLongerThanADosNameReachTheirFiles) {
  // A folder deeper than a DOS directory part and a name longer than a DOS path: the host
  // files behind DOS are reached by the whole name, never by a cut one.
  const std::string folder = std::string(70, 'f') + "/" + std::string(40, 'g');
  const std::string name = std::string(75, 'n') + ".voc";
  WriteFile(folder + "/" + name, Pattern(3));
  std::string dos_folder = folder;
  // Index 70 is the slash right after the 70 f's. The folder part is 111 characters long and the
  // whole name 191.
  dos_folder[70] = '\\';
  const std::string dos_name = dos_folder + "\\" + name;
  ASSERT_TRUE(disk_->DDFindFirst(dos_name));
  EXPECT_EQ(disk_->SearchRec().size, 3);
  disk_->DDClose(disk_->DDOpen(dos_name));
  std::string found = name;
  for (char& c : found) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Only the part found by the search comes back in upper case; the folder keeps its lower-case
  // letters.
  EXPECT_EQ(disk_->DDResolveName(dos_folder + "\\*.VOC"), dos_folder + "\\" + found);
}

TEST_F(DiskDrvTest, ResolveNameKeepsTheDirectoryAsWrittenAndTakesTheFoundName) {
  WriteFile("music/b.voc", Pattern(1));
  WriteFile("music/a.voc", Pattern(1));
  WriteFile("music/c.wav", Pattern(1));
  // Both a.voc and b.voc match, and a.voc is taken although b.voc was written first.
  EXPECT_EQ(disk_->DDResolveName("music\\*.voc"), "music\\A.VOC");
  EXPECT_EQ(disk_->DDResolveName("Music\\B.voc"), "Music\\B.VOC");
  EXPECT_EQ(disk_->DDResolveName("C:*.wav"), "C:*.wav") << "not in the current directory";
  // A name that matches nothing comes back unchanged and does not end the program, even when its
  // folder is missing; DDOpen would end it with code 2 or 3.
  EXPECT_EQ(disk_->DDResolveName("music\\none.voc"), "music\\none.voc");
  EXPECT_EQ(disk_->DDResolveName("none\\*.voc"), "none\\*.voc");
}

}  // namespace
