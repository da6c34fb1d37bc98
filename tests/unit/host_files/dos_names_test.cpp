// The pure DOS name rules and the errno mapping, without a disk.
#include <cerrno>

#include <gtest/gtest.h>

#include "platform/host/files/dos_errors.h"
#include "platform/host/files/dos_names.h"

namespace {

// The rows fit a split at the last dot, with name and extension matched apart. "my.song.voc" is
// "my.song" plus "voc", so "MY.*" misses it while "MY*.*" takes it. A pattern without a dot is
// held against the whole name: "SONG*" takes "Song.voc".
TEST(DosPattern, MatchesLongNamesTheWayDosUsersExpect) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // A "?" may stand for nothing only at the end of its part: "SONG?.VOC" takes "song.voc", but
  // "S?NG.VOC" needs a character between S and N.
  const Case cases[] = {
      {"*.VOC", "My Song.VOC", true},
      {"*.voc", "my.song.voc", true},
      {"*.VOC", "song.wav", false},
      {"*.VOC", "song.voc2", false},
      {"*.*", "README", true},
      {"*.*", "my.song.voc", true},
      {"*", "my.song.voc", true},
      {"*", "README", true},
      {"*.", "README", true},
      {"*.", "a.wav", false},
      {"SONG*.*", "songbook", true},
      {"SONG*.*", "song.mix.voc", true},
      {"SONG*.*", "my.song.voc", false},
      {"SONG*", "Song.voc", true},
      {"MY.*", "my.song.voc", false},
      {"MY*.*", "my.song.voc", true},
      {"MY.*", "my.txt", true},
      {"?", "x", true},
      {"?", "xy", false},
      {"?", "x.y", false},
      {"SONG?.VOC", "song1.voc", true},
      {"SONG?.VOC", "song.voc", true},
      {"SONG?.VOC", "song12.voc", false},
      {"S?NG.VOC", "sng.voc", false},
      {"*.WA?", "a.wav", true},
      {"*.WA?", "a.wa", true},
      {"*.WA?", "a.wave", false},
      {"*ONG.VOC", "my song.voc", true},
      {"*ONG.VOC", "songs.voc", false},
      {"*.*", ".hidden", true},
      {"A*B*C", "aXbYc", true},
      {"A*B*C", "aXbYcZ", false},
      {"????????.???", "my.song.voc", true},
      {"????????.???", "longername.voc", false},
  };
  for (const Case& c : cases) {
    // EXPECT, not ASSERT, so one run reports each failing row; the message tells the rows apart.
    EXPECT_EQ(host::MatchesDosPattern(c.pattern, c.name), c.matches) << c.pattern << " against " << c.name;
  }
}

TEST(DosNames, FirstMatchOrderFoldsCaseAndPutsUpperCaseFirst) {
  EXPECT_TRUE(host::ComesBefore("a2.wav", "B1.wav"));  // case folded, not ASCII order
  // The pair swapped, so an answer of true for both orders fails.
  EXPECT_FALSE(host::ComesBefore("B1.wav", "a2.wav"));
  EXPECT_TRUE(host::ComesBefore("SONG.VOC", "Song.voc"));  // a tie broken by bytes: upper first
  EXPECT_TRUE(host::ComesBefore("song", "song.voc"));      // a prefix first
  // Equal names give false, as std::sort demands of a comparison.
  EXPECT_FALSE(host::ComesBefore("same", "same"));
}

TEST(DosErrors, HostErrorsReadAsTheirDosNumbers) {
  struct Case {
    int error;
    pc::DosError dos;
  };
  // Several errno values share a DOS number, so the way back is ambiguous. POSIX also gives ENOENT
  // for a missing folder, which reads here as kFileNotFound; the kPathNotFound that HostFiles
  // expects for "NODIR\\SONG.VOC" needs more than this mapping.
  const Case cases[] = {
      {0, pc::DosError::kNone},
      {ENOENT, pc::DosError::kFileNotFound},
      {ENOTDIR, pc::DosError::kPathNotFound},
      {ENAMETOOLONG, pc::DosError::kPathNotFound},
      {EACCES, pc::DosError::kAccessDenied},
      {EISDIR, pc::DosError::kAccessDenied},
      {EMFILE, pc::DosError::kTooManyOpenFiles},
      {ENOMEM, pc::DosError::kNotEnoughMemory},
      {EBADF, pc::DosError::kInvalidHandle},
      {EIO, pc::DosError::kReadFault},
      {ENOSPC, pc::DosError::kGeneralFailure},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::DosErrorFromErrno(c.error), c.dos) << "errno " << c.error;
  }
}

}  // namespace
