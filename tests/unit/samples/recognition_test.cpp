// Recognition of WAVE and VOC headers on fixture files, hostile ones included.
#include "samples/recognition.h"

#include "samples_fixture.h"

namespace {

using namespace samples_test;

// Runs `blocks` on a finished header whose check code fits the version, so a case differs in its
// blocks alone. No end marker is added: a case that needs one has to append the 0 itself.
Bytes VocWith(const std::function<void(Bytes&)>& blocks, std::uint16_t version = 0x010A) {
  Bytes out = VocHeader(version);
  blocks(out);
  return out;
}

// Adds a Recognition on top of the disk layer. It holds references to both the machine and the
// disk layer, so the members are built in the order machine, disk_, recognition_ and dropped in
// reverse.
class RecognitionTest : public SamplesTest {
 protected:
  void SetUp() override {
    SamplesTest::SetUp();
    disk_ = std::make_unique<vox::DiskDrv>(*machine_);
    disk_->Init();
    recognition_ = std::make_unique<vox::Recognition>(*machine_, *disk_);
    recognition_->Init();
  }
  void TearDown() override {
    recognition_.reset();
    disk_.reset();
    SamplesTest::TearDown();
  }
  std::unique_ptr<vox::DiskDrv> disk_;
  std::unique_ptr<vox::Recognition> recognition_;
};

TEST_F(RecognitionTest, HeadersGiveRateAndRepeat) {
  struct Case {
    const char* what;
    Bytes file;
    bool recognised;
    std::uint16_t rate_hz;
    std::uint16_t repeat;
    // Empty means that the call is expected to return. When it is set, the loop checks the exit
    // code and the error line and skips the header fields, so their values in such a row have no
    // effect.
    std::optional<int> exit_code = std::nullopt;
  };
  Bytes wave43 = WaveFile(22050);
  wave43.resize(43);
  // All zero except the two names and the rate field at offset 24, where 44h ACh is AC44h = 44100.
  // It shows that the other header fields are not checked.
  Bytes names_only(44, 0);
  std::copy_n("RIFF", 4, names_only.begin());
  std::copy_n("WAVE", 4, names_only.begin() + 8);
  names_only[24] = 0x44;
  names_only[25] = 0xAC;
  Bytes voc25 = VocHeader();
  voc25.resize(25);
  // A VOC rate is 1000000 / (256 - time constant), rounded: 166 gives 1000000 / 90 = 11111, 131
  // gives 1000000 / 125 = 8000. Rates are kept in 16 bits, so 96000 becomes 96000 - 65536 = 30464
  // and 66667 becomes 1131.
  const Case cases[] = {
      {"WAVE of 43 bytes is raw", wave43, false, 0, 0},
      {"44 bytes with the two names are WAVE", names_only, true, 44100, 0},
      {"WAVE 22050 Hz", WaveFile(22050, 100), true, 22050, 0},
      {"WAVE 96000 Hz keeps the low 16 bits", WaveFile(96000, 100), true, 30464, 0},
      {"lower-case riff is raw", WaveFile(22050, 100, "riff"), false, 0, 0},
      {"raw bytes", Bytes(100, 0x80), false, 0, 0},
      {"VOC 1.10, code 1129h, time constant 166", VocWith([](Bytes& b) { PutSound(b, 166); }), true, 11111, 0},
      {"VOC 1.20, code 111Fh, time constant 131", VocWith([](Bytes& b) { PutSound(b, 131); }, 0x0114), true, 8000, 0},
      {"VOC 1.10 with the code of 1.20 is raw",
       Concat(VocHeader(0x010A, 0x111F), Bytes{1, 6, 0, 0, 131, 0}),
       false,
       0,
       0},
      {"time constant 0", VocWith([](Bytes& b) { PutSound(b, 0); }), true, 3906, 0},
      {"time constant 241: 66667 keeps its low 16 bits", VocWith([](Bytes& b) { PutSound(b, 241); }), true, 1131, 0},
      {"repeat count 3 before the sound",
       VocWith([](Bytes& b) {
         // The stored count is the number of repetitions after the first playing, so the result is
         // one more: 3 gives 4.
         PutBlock(b, 6, {3, 0});
         PutSound(b, 131);
       }),
       true,
       8000,
       4},
      {"repeat count FFFFh is endless",
       VocWith([](Bytes& b) {
         // Here the same addition wraps in 16 bits: FFFFh + 1 = 0, and 0 stands for endless.
         PutBlock(b, 6, {0xFF, 0xFF});
         PutSound(b, 131);
       }),
       true,
       8000,
       0},
      {"a repeat after the sound block is not read",
       VocWith([](Bytes& b) {
         // The walk ends at the first sound block, so the count behind it leaves HeaderRepeat at
         // 0.
         PutSound(b, 131);
         PutBlock(b, 6, {3, 0});
       }),
       true,
       8000,
       0},
      {"packed first sound block",
       VocWith([](Bytes& b) {
         // The first sound block decides. The unpacked block after it, which would give 11111 Hz,
         // is not tried.
         PutSound(b, 131, 1);
         PutSound(b, 166);
       }),
       false,
       0,
       0},
      {"end marker first",
       VocWith([](Bytes& b) {
         b.push_back(0);
         PutSound(b, 131);
       }),
       false,
       0,
       0},
      {"blocks before the sound are walked over",
       VocWith([](Bytes& b) {
         PutBlock(b, 5, {'H', 'i', 0});
         // 300 is 12Ch, so the length needs its second byte; reading just the low one would leave
         // the walk inside the body.
         PutBlock(b, 2, Bytes(300, 0x80));
         PutBlock(b, 7, {});
         PutBlock(b, 0x42, Bytes(9, 1));
         PutBlock(b, 8, {0x53, 0xE9, 0, 0});  // extended 44100 Hz: does not set the rate
         PutSound(b, 156);
       }),
       true,
       10000,
       0},
      {"silence and marker bodies are 3 and 2 bytes whatever their length says",
       VocWith([](Bytes& b) {
         // Trusting the length 50h would carry the walk 80 bytes on, past the end of this short
         // file. The 131 in the silence body must not become the rate either: 11111 comes from the
         // sound block's 166.
         b.insert(b.end(), {3, 0x50, 0, 0, 0x10, 0x00, 131});  // silence, length 50h
         b.insert(b.end(), {4, 0x99, 0, 0, 0x01, 0x00});       // marker, length 99h
         PutSound(b, 166);
       }),
       true,
       11111,
       0},
      {"a repeat of length 0 skips back 2 bytes, onto its count",
       // 06 | length 0 | count 0001h -> the walk goes on at the count's first byte: a sound
       // block 01 with length 0 and time constant 131.
       VocWith([](Bytes& b) {
         // The count 0001h is read before the step back, which gives the repeat value 1 + 1 = 2.
         b.insert(b.end(), {6, 0, 0, 0, 1, 0, 0, 0, 131, 0});
       }),
       true,
       8000,
       2},
      {"an extended block of length 0 skips back 4 bytes, onto its body",
       VocWith([](Bytes& b) {
         // The four body bytes 1, 0, 0, 0 are read, then the length 0 takes the walk back to the
         // first of them. There they are the head of a sound block, with 166 as its time constant.
         b.insert(b.end(), {8, 0, 0, 0, 1, 0, 0, 0, 166, 0});
       }),
       true,
       11111,
       0},
      {"the first block offset is honoured",
       Concat(VocHeader(0x010A, std::nullopt, 0x20), Bytes{9, 9, 9, 9, 9, 9, 1, 4, 0, 0, 131, 0, 0x80, 0x80}),
       true,
       8000,
       0},
      {"VOC header of 25 bytes is raw", voc25, false, 0, 0},
      {"a header without blocks runs off the end", VocHeader(), false, 0, 0, 255},
      {"a chain without an end marker runs off the end",
       VocWith([](Bytes& b) {
         PutBlock(b, 5, {'x', 0});
         PutBlock(b, 2, Bytes(5, 0x80));
       }),
       false,
       0,
       0,
       255},
      {"a length of FFFFFFh skips past the end",
       VocWith([](Bytes& b) {
         // The seek itself is allowed to go past the end; it is the read of the next block type
         // that comes up short and ends the program.
         b.insert(b.end(), {2, 0xFF, 0xFF, 0xFF, 0});
       }),
       false,
       0,
       0,
       255},
      {"a lying text length",
       VocWith([](Bytes& b) {
         // Claims 1000h = 4096 bytes of text where two follow.
         b.insert(b.end(), {5, 0x00, 0x10, 0x00, 'a', 0});
       }),
       false,
       0,
       0,
       255},
      {"a truncated sound block header",
       VocWith([](Bytes& b) {
         // Ends after two of the three length bytes. The next case has the full length but lacks
         // the packing byte behind the time constant.
         b.insert(b.end(), {1, 2, 0});
       }),
       false,
       0,
       0,
       255},
      {"a truncated sound block body",
       VocWith([](Bytes& b) {
         b.insert(b.end(), {1, 2, 0, 0, 131});
       }),
       false,
       0,
       0,
       255},
      {"a first block offset past the end",
       Concat(VocHeader(0x010A, std::nullopt, 0xFFFF), Bytes{1, 2, 0, 0, 131, 0}),
       false,
       0,
       0,
       255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("sample.bin", c.file);
    // A new object for each case, because a raw file leaves earlier results standing and the
    // previous case's rate would show up in this one.
    vox::Recognition recognition(*machine_, *disk_);
    recognition.Init();
    host_.lines.clear();
    EXPECT_EQ(EndCode([&] { recognition.RecogniseSoundFile("sample.bin"); }), c.exit_code);
    if (c.exit_code) {
      EXPECT_EQ(host_.lines, std::vector<std::string>{"DiskDrv Error! DD-Copy range error."});
      continue;
    }
    EXPECT_TRUE(host_.lines.empty());
    EXPECT_EQ(recognition.Header().Recognised, c.recognised);
    EXPECT_EQ(recognition.Header().HeaderRate, c.rate_hz);
    EXPECT_EQ(recognition.Header().HeaderRepeat, c.repeat);
  }
}

TEST_F(RecognitionTest, VocCheckAnswersForTheHeaderWhateverTheBlocksSay) {
  WriteFile("packed.voc", VocWith([](Bytes& b) { PutSound(b, 131, 1); }));
  WriteFile("end.voc", VocWith([](Bytes& b) { b.push_back(0); }));
  WriteFile("song.wav", WaveFile(22050, 10));
  // The return value speaks for the header, Recognised for the sound: a packed block leaves the
  // latter false although the header is that of a VOC file.
  EXPECT_TRUE(recognition_->CheckVocHeader("packed.voc"));
  EXPECT_FALSE(recognition_->Header().Recognised);
  EXPECT_TRUE(recognition_->CheckVocHeader("end.voc"));
  EXPECT_FALSE(recognition_->CheckVocHeader("song.wav"));
  // A missing file is answered with false and prints nothing, whereas opening it through DDOpen
  // would end the program with code 2.
  EXPECT_FALSE(recognition_->CheckVocHeader("none.voc"));
  EXPECT_FALSE(recognition_->CheckWaveHeader("packed.voc"));
  EXPECT_FALSE(recognition_->CheckWaveHeader("none.wav"));
  EXPECT_TRUE(host_.lines.empty());
}

TEST_F(RecognitionTest, ARawFileLeavesAnEarlierResultAlone) {
  WriteFile("song.wav", WaveFile(22050, 10));
  WriteFile("raw.bin", Bytes(100, 0x80));
  // Count 2 is read before the packed sound block stops the walk, so 3 is what should remain in
  // HeaderRepeat.
  WriteFile("repeat.voc", VocWith([](Bytes& b) {
              PutBlock(b, 6, {2, 0});
              PutSound(b, 131, 1);
            }));
  recognition_->RecogniseSoundFile("song.wav");
  recognition_->RecogniseSoundFile("raw.bin");
  EXPECT_TRUE(recognition_->Header().Recognised);
  EXPECT_EQ(recognition_->Header().HeaderRate, 22050);
  // A packed VOC file clears Recognised but keeps the repeat count its walk read.
  recognition_->RecogniseSoundFile("repeat.voc");
  EXPECT_FALSE(recognition_->Header().Recognised);
  EXPECT_EQ(recognition_->Header().HeaderRepeat, 3);
  // Recognised is already false at this point, so it is set by hand to make the clearing by Init
  // visible.
  recognition_->Header().Recognised = true;
  recognition_->Init();
  EXPECT_FALSE(recognition_->Header().Recognised);
}

TEST_F(RecognitionTest, EveryCheckClosesItsFile) {
  WriteFile("song.wav", WaveFile(22050, 10));
  WriteFile("song.voc", VocWith([](Bytes& b) { PutSound(b, 131); }));
  // 1234h does not fit version 010Ah, so the check leaves at the header. Together the four files
  // take different ways out, and each of them has to close its file.
  WriteFile("bad.voc", Concat(VocHeader(0x010A, 0x1234), Bytes{1, 2, 0, 0, 131, 0}));
  WriteFile("end.voc", VocWith([](Bytes& b) { b.push_back(0); }));
  // More checks than there are handles: a handle left open would end the program with 4.
  for (int i = 0; i < 20; ++i) {
    for (const char* name : {"song.wav", "song.voc", "bad.voc", "end.voc"}) {
      // ASSERT stops at the first failure; otherwise one lost handle would repeat the message for
      // the remaining rounds.
      ASSERT_EQ(EndCode([&] { recognition_->RecogniseSoundFile(name); }), std::nullopt) << name;
      recognition_->ScanVocBlocks(name);
    }
  }
}

}  // namespace
