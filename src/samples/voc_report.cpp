#include "samples/voc_report.h"

#include "platform/machine/machine.h"
#include "util/text.h"

namespace vox {

namespace {

constexpr std::string_view kRule = "---------------------";

std::uint16_t Word(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8); }

std::string Decimal(std::int64_t value) { return DecimalText(value); }

std::string_view BlockName(std::uint8_t type) {
  switch (type) {
    case kVocTerminator:
      return "Terminator";
    case kVocSoundData:
      return "Voice Data";
    case kVocSoundContinuation:
      return "Voice Continuation";
    case kVocSilence:
      return "Silence";
    case kVocMarker:
      return "Marker";
    case kVocText:
      return "ASCII Text";
    case kVocRepeatStart:
      return "Repeat Loop";
    case kVocRepeatEnd:
      return "End Repeat Loop";
    case kVocExtended:
      return "Extended";
    default:
      return "Unknown";
  }
}

}  // namespace

VocReport::VocReport(pc::Machine& machine, DiskDrv& disk) : machine_(machine), disk_(disk) {}

void VocReport::Line(std::string_view text) { machine_.console().WriteLine(text); }

void VocReport::Text(std::string_view text) { machine_.console().Write(text); }

std::int32_t VocReport::ReadLength() {
  disk_.DDCopy(file_, std::span(block_header_).first(3));
  return block_header_[0] | block_header_[1] << 8 | block_header_[2] << 16;
}

const std::uint8_t* VocReport::ReadBody(std::size_t bytes) {
  disk_.DDCopy(file_, std::span(block_header_).subspan(3, bytes));
  return &block_header_[3];
}

void VocReport::PackingLine(std::uint8_t packing) {
  std::string method;
  switch (packing) {
    case 0:
      method = "8-bit raw or unpacked";
      break;
    case 1:
      method = "4-bit packed";
      break;
    case 2:
      method = "2.6-bit packed";
      break;
    case 3:
      method = "2-bit packed";
      break;
    default:
      method = "Multi DAC - " + Decimal(packing - 3) + " chanels";
      break;
  }
  Line("   Packing method: " + Decimal(packing) + " - " + method);
}

void VocReport::ReportVocFile(std::string_view given_name) {
  machine_.console().AttachToStandardHandles(true);
  Line(kRule);
  Line(kRule);
  // The name reaches the file whole; the lines show it cut to the length of a DOS name, at its
  // end, so a deep folder never shows as a folder with the file's name glued into it.
  std::string name(given_name);
  if (!disk_.DDFindFirst(name)) {
    Line("Can't find file: " + CutText(name, kMaxPathLength));
    machine_.console().AttachToStandardHandles(false);
    return;
  }
  name = disk_.DDResolveName(name);
  const DDSearchRec found = disk_.SearchRec();
  Line("File Exist: " + CutText(name, kMaxPathLength));
  Line("File Size: " + Decimal(found.size) + " bytes");
  const std::string folder = WholeDirectoryOf(name, [&](std::string_view p) { return machine_.dos().ExpandPath(p); });
  Line("File Name: " + CutText(folder + found.name, kMaxPathLength));
  Line("File Extension: " + ExtensionPart(std::string_view(name).substr(WholeDirectoryPart(name).size())));
  if (found.size < static_cast<std::int32_t>(kVocHeaderBytes)) Line("File too short");

  file_ = disk_.DDOpen(name);
  disk_.DDCopy(file_, header_);
  const VocHeaderFields fields = ReadVocHeaderFields(header_);
  Line("-VOC Header Block:");
  Line("File Type Description: " + std::string(header_.begin(), header_.begin() + 19) + "," + HexByteText(header_[19]) +
       "H");
  Line("Data Block Offset: " + HexWordText(fields.first_block_offset) + "H");
  Line("Version Number: " + Decimal(header_[23]) + "." + Decimal(header_[22]));
  Line("Identify Code: " + HexWordText(fields.identify_code) + "H     ");
  if (fields.Valid()) {
    Line("Identify Code Ok! ");
    ReportBlocks(fields.first_block_offset);
  } else {
    Line("Identify Code False ");
  }
  disk_.DDClose(file_);
  machine_.console().AttachToStandardHandles(false);
}

// Every block moves the position on by at least its type byte and its length field (a skip of
// length - 2 or length - 4 comes after 2 or 4 body bytes were read), so the walk ends at the
// end marker or with a short read past the end of the file.
void VocReport::ReportBlocks(std::uint16_t first_block_offset) {
  Line(kRule);
  Line("-VOC Data Block:");
  disk_.DDSeek(file_, first_block_offset, pc::kSeekFromStart);
  auto skip = [&](std::int32_t bytes) { disk_.DDSeek(file_, bytes, pc::kSeekFromCurrent); };
  for (;;) {
    disk_.DDCopy(file_, block_type_);
    const std::uint8_t type = block_type_[0];
    Line();  // also ends the characters of a text block
    Line("-> Block Type: " + HexByteText(type) + "H - " + std::string(BlockName(type)));
    if (type == kVocTerminator) return;
    // Each field is read when its line is due, so a file that ends inside a block has had
    // the lines before the missing field written.
    const std::int32_t length = ReadLength();
    Line("   Block Length: " + Decimal(length));
    switch (type) {
      case kVocSoundData: {
        Line("   Voice Data Length: " + Decimal(length - 2));
        const std::uint8_t* body = ReadBody(2);
        Line("   Sampling Rate: " + Decimal(VocTimeConstantRate(body[0])) + " Hz");
        PackingLine(body[1]);
        skip(length - 2);
        break;
      }
      case kVocSoundContinuation:
        Line("   Voice Data Length: " + Decimal(length));
        skip(length);
        break;
      case kVocSilence: {
        const std::uint8_t* body = ReadBody(3);
        Line("   Period: " + Decimal(static_cast<std::uint16_t>(Word(body) + 1)));
        Line("   Sampling Rate: " + Decimal(VocTimeConstantRate(body[2])) + "Hz");
        break;
      }
      case kVocMarker:
        Line("   Marcker Value: " + Decimal(Word(ReadBody(2))));
        break;
      case kVocText: {
        // The count is taken as a signed 16-bit number: only 1 and more print characters.
        const auto characters = static_cast<std::int16_t>(length - 1);
        for (std::int16_t i = 0; i < characters; ++i) {
          disk_.DDCopy(file_, block_type_);
          Text(std::string(1, static_cast<char>(block_type_[0])));
        }
        skip(1);  // the closing zero byte
        break;
      }
      case kVocRepeatStart: {
        const std::uint16_t count = Word(ReadBody(2));
        Line("   Repeat Count: " + Decimal(static_cast<std::uint16_t>(count + 1)) +
             (count == 0xFFFF ? " - endless loop" : ""));
        skip(length - 2);
        break;
      }
      case kVocExtended: {
        const std::uint8_t* body = ReadBody(4);
        const std::uint16_t time_constant = Word(body);
        const std::uint8_t packing = body[2];
        const std::uint8_t mode = body[3];
        Text("   Sample Rate: ");
        // For another mode the rate and its line end are left out: the packing line follows
        // on the same line, and the next block ends the mode line.
        if (mode <= 1) {
          const double divisor = (mode == 1 ? 2.0 : 1.0) * (65536 - time_constant);
          Line(Decimal(RoundHalfAway(256000000.0 / divisor)) + " Hz");
        }
        PackingLine(packing);
        Text("   Mode: ");
        if (mode == 0) Line("mono");
        if (mode == 1) Line("stereo");
        skip(length - 4);
        break;
      }
      default:  // repeat end and unknown types
        skip(length);
        break;
    }
  }
}

}  // namespace vox
