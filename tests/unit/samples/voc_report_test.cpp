// The VOC report compared line by line with the expected texts in tests/golden/voc_report/,
// and its channels: the report on standard output, the disk layer's error on the screen.
#include "samples/voc_report.h"

#include <sstream>

#include "samples_fixture.h"

namespace {

using namespace samples_test;

// Lines of a text, split at `separator`; a final separator ends the last line.
std::vector<std::string> Lines(const std::string& text, const std::string& separator) {
  // Empty lines in the middle are kept: with "\n", the text "a\n\nb\n" gives "a", "" and "b". An
  // empty text gives no lines at all.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(separator, start);
    // The last line may lack a separator. Taking the text's size as its end puts `start` behind
    // the text below, which ends the loop.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + separator.size();
  }
  return lines;
}

std::string ReadGolden(const std::string& name) {
  // A file that cannot be opened gives an empty string and no error here; Expected is where that
  // is noticed. Binary mode keeps the line ends as they are stored.
  std::ifstream in(std::string(VOXTANE_SOURCE_DIR) + "/tests/golden/voc_report/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every block type and field format.
Bytes AllBlocksFile() {
  // Besides the block types this covers values at the edges: counts and periods of FFFFh, an empty
  // text, sound blocks without sound, and packing and mode numbers that differ from block to
  // block. The order of the calls is the order of the report, so a change here also needs a change
  // in all_blocks.txt.
  Bytes out = VocHeader(0x010A);
  PutBlock(out, 5, {'H', 'e', 'l', 'l', 'o', 0});
  PutBlock(out, 3, {0xE7, 0x03, 131});  // period 999, 8000 Hz
  PutBlock(out, 4, {0xFF, 0xFF});
  PutBlock(out, 6, {0xFF, 0xFF});
  PutBlock(out, 8, {0x53, 0xE9, 0, 0});  // time constant 59731, mono
  PutSound(out, 131, 0, 8000);
  PutBlock(out, 2, Bytes(100, 0x80));
  // 70000 is 11170h, so this is the block whose length uses the third byte.
  PutBlock(out, 2, Bytes(70000, 0x80));
  PutBlock(out, 7, {});
  PutBlock(out, 6, {3, 0});
  PutSound(out, 241, 5, 2);
  // With 0 sound bytes the body is just the time constant and the packing byte, a length of 2.
  PutSound(out, 0, 1, 0);
  PutSound(out, 166, 2, 0);
  PutSound(out, 156, 3, 0);
  PutBlock(out, 8, {0x53, 0xE9, 0, 1});  // stereo
  PutBlock(out, 8, {0, 0, 0, 2});        // an unknown mode
  PutBlock(out, 0x42, {1, 2, 3});
  PutBlock(out, 3, {0xFF, 0xFF, 241});
  PutBlock(out, 5, {0});
  // The end marker is a lone type byte without a length, so PutBlock cannot write it.
  out.push_back(0);
  return out;
}

// Puts the report on top of a disk layer. The report's own text is collected in
// host_.standard_output and the disk layer's error in host_.lines, which lets the tests check the
// two channels apart.
class VocReportTest : public SamplesTest {
 protected:
  void SetUp() override {
    SamplesTest::SetUp();
    disk_ = std::make_unique<vox::DiskDrv>(*machine_);
    disk_->Init();
    report_ = std::make_unique<vox::VocReport>(*machine_, *disk_);
  }
  void TearDown() override {
    report_.reset();
    disk_.reset();
    SamplesTest::TearDown();
  }

  std::vector<std::string> Expected(const std::string& golden) {
    std::string text = ReadGolden(golden);
    // Without this check a missing expected text would look like an empty one, and the failures
    // would just list extra lines.
    EXPECT_FALSE(text.empty()) << golden;
    // The report contains the current directory, which is a new temporary folder on each run, so
    // the expected text holds a 5-character placeholder. Each round searches from the start again,
    // which ends because the directory does not contain the placeholder.
    for (std::size_t at; (at = text.find("@CWD@")) != std::string::npos;) text.replace(at, 5, DosCurrentDirectory());
    return Lines(text, "\n");
  }

  std::unique_ptr<vox::DiskDrv> disk_;
  std::unique_ptr<vox::VocReport> report_;
};

TEST_F(VocReportTest, ReportsMatchTheirExpectedTexts) {
  WriteFile("voc/all.voc", AllBlocksFile());
  WriteFile("first.voc", Concat(VocHeader(0x0114), Bytes{0}));
  // 111Fh is the check code of version 0114h; 010Ah would need 1129h, so the header is refused.
  WriteFile("wrong.voc", Concat(VocHeader(0x010A, 0x111F), Bytes{1, 2, 0, 0, 131, 0}));
  Bytes cut = VocHeader();
  PutSound(cut, 131, 0, 8000);
  // Leaves 26 bytes of header, 4 of block head, 2 of body fields and 8 of sound, while the length
  // still says 8002. The report can describe the block but finds nothing where the next one should
  // start.
  cut.resize(40);
  WriteFile("cut.voc", cut);
  Bytes short_file = VocHeader();
  short_file.resize(10);
  WriteFile("short.voc", short_file);
  struct Case {
    const char* name;
    const char* golden;
    std::optional<int> exit_code;
  };
  // A wrong check code and a missing file are results the report puts into words, and the call
  // returns. A file that ends too early is an error of the disk layer and ends the program with
  // 255.
  const Case cases[] = {
      {"voc\\all.voc", "all_blocks.txt", std::nullopt},
      {"first.voc", "terminator_first.txt", std::nullopt},
      {"wrong.voc", "identify_false.txt", std::nullopt},
      {"music\\nothing.voc", "cant_find.txt", std::nullopt},
      {"cut.voc", "runs_off_end.txt", 255},
      {"short.voc", "too_short.txt", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    host_.standard_output.clear();
    host_.lines.clear();
    EXPECT_EQ(EndCode([&] { report_->ReportVocFile(c.name); }), c.exit_code);
    const std::vector<std::string> expected = Expected(c.golden);
    // DOS output ends its lines with CR LF and the stored texts with LF alone, so each side is
    // split at its own separator before comparing.
    const std::vector<std::string> actual = Lines(host_.standard_output, "\r\n");
    // Runs to the longer of the two, so that a surplus or absent line is shown as such instead of
    // going unnoticed.
    for (std::size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
      EXPECT_EQ(i < actual.size() ? actual[i] : "<missing>", i < expected.size() ? expected[i] : "<extra>")
          << "line " << i + 1;
    }
    // Only the disk layer's error reaches the screen; the console is the screen's again.
    EXPECT_EQ(
        host_.lines,
        c.exit_code ? std::vector<std::string>{"DiskDrv Error! DD-Copy range error."} : std::vector<std::string>{});
    // Also checked after the cases that end the program: the console has to be handed back on that
    // way out too.
    EXPECT_FALSE(machine_->console().AttachedToStandardHandles());
  }
}

TEST_F(VocReportTest, HostileFilesEndWithTheShortReadError) {
  struct Case {
    const char* what;
    Bytes file;
  };
  // The last case must end rather than circle: the length 0 takes the walk back 2 bytes onto 06
  // 00, which reads as another repeat block, but one length byte is left where three are needed,
  // so the read comes up short.
  const Case cases[] = {
      {"a chain without an end marker",
       [] {
         // PutBlock returns nothing, so the bytes are put together in a lambda that is called on
         // the spot.
         Bytes b = VocHeader();
         PutBlock(b, 2, Bytes(10, 1));
         return b;
       }()},
      {"a length of FFFFFFh", Concat(VocHeader(), Bytes{2, 0xFF, 0xFF, 0xFF, 0})},
      {"a text length of FFFFFFh", Concat(VocHeader(), Bytes{5, 0xFF, 0xFF, 0xFF, 'a', 'b', 0})},
      {"a text longer than the file", Concat(VocHeader(), Bytes{5, 0xFF, 0x7F, 0, 'a', 'b', 0})},
      {"a first block offset past the end", Concat(VocHeader(0x010A, std::nullopt, 0xFFFF), Bytes{0})},
      {"a truncated extended block", Concat(VocHeader(), Bytes{8, 4, 0, 0, 0x53})},
      {"a repeat of length 0 going back onto its count", Concat(VocHeader(), Bytes{6, 0, 0, 0, 6, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("hostile.voc", c.file);
    host_.lines.clear();
    // However far the report got, the end must be the disk layer's short read with its single
    // line; the text already written is not compared here.
    EXPECT_EQ(EndCode([&] { report_->ReportVocFile("hostile.voc"); }), 255);
    EXPECT_EQ(host_.lines, std::vector<std::string>{"DiskDrv Error! DD-Copy range error."});
  }
}

}  // namespace
