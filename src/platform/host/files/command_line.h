#pragma once
// Turning a Linux command line into what DOS hands a program: the command tail and the
// program's own path.
#include <string>
#include <vector>

#include "platform/host/files/host_file_system.h"

namespace host {

// The arguments joined by single blanks behind a leading blank (empty for no arguments), the
// way DOS builds a command tail. An argument that names an existing file or folder as a Linux
// path, or that has a '/' after its first character and whose part before the last '/' is an
// existing folder (a pattern such as "music/*.voc"), is written the DOS way: '/' becomes '\',
// a blank or control character (a word separator to DOS programs) becomes '?', an absolute
// path gets "C:" in front, and a path inside the folder of A: or B: (fs.HostPath("A:\\")) is
// written on that drive, "A:\SONG.VOC" style, so the program sees the floppy. A relative path
// whose second character is ':' gets ".\" in front so that it is not read as a drive. A path
// whose DOS form is longer than the tail carries (78 characters), or whose folder has a blank
// or control character in its name, is written on a drive of its own that stands for its
// folder (fs.DriveForFolder), "D:\SONG.VOC" style, so a deep folder or "My Music" still
// reaches the program. A '/' in front is the switch prefix unless the argument names
// something beyond the root: "/", "//1" and "/." stay switches. Every other argument passes
// unchanged ("/S8000", "/S8000/R2", "-S8000", "/C=ls"). Case stays as typed; an argument that
// names nothing as typed but finds something in another letter case, as DOS names do ("my
// music/track 1.voc"), is written as the host spells what it finds. What an argument names is
// what the program finds under its upper-case DOS name (fs.PreferTypedPath), beside any
// case-twins. The tail is not cut here: the caller cuts it to the length the program reads.
std::string BuildCommandTail(const std::vector<std::string>& args, HostFileSystem& fs);

// The DOS form of a Linux path on drive C:, e.g. "/work/main/build/voxta" gives
// "C:\WORK\MAIN\BUILD\VOXTA"; a relative path is taken from the working directory, "." and
// ".." are resolved by the text, and the result is upper case, as DOS passes a program's path.
std::string DosProgramPath(const std::string& linux_path);

}  // namespace host
