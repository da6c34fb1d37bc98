#pragma once
// Which of the three programs is running: they share their modules and differ in the display.

namespace vox {

enum class Build {
  kText,         // voxta: text status line
  kGraphic,      // voxtag: graphics screen with the oscilloscope
  kFileManager,  // dirvox: framed window over the file manager's panels
};

}  // namespace vox
