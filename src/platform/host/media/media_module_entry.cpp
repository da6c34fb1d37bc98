// The entry point of voxtane-media.so: the table the program's loader asks for.
#include "platform/host/launch/media_module.h"

namespace {

// The mode is read here, while the pointer still has its concrete type; if Create gives null,
// *mode is left untouched.
std::unique_ptr<host::GraphicsPresenter> CreateTerminalGraphics(int tty_fd,
                                                                const host::TerminalGraphics::Options& options,
                                                                std::chrono::milliseconds answer_wait,
                                                                host::TerminalGraphicsMode* mode) {
  std::unique_ptr<host::TerminalGraphics> presenter = host::TerminalGraphics::Create(tty_fd, options, answer_wait);
  if (presenter) *mode = presenter->Mode();
  return presenter;
}

// Filled by position, so the entries must follow the field order of MediaModule. The lambdas
// convert each concrete unique_ptr to its interface, which a plain function pointer conversion
// cannot do.
const host::MediaModule kModule{
    host::kMediaInterface,
    [](std::uint32_t rate_hz, std::uint32_t latency_ms, host::AudioSink::Fill fill, std::string* reason)
        -> std::unique_ptr<host::AudioSink> {
      return host::PulseSink::Open(rate_hz, latency_ms, std::move(fill), reason);
    },
    [](std::uint32_t rate_hz, std::size_t buffer_frames, host::AudioSink::Fill fill, std::string* reason)
        -> std::unique_ptr<host::AudioSink> {
      return host::SdlSink::Open(rate_hz, buffer_frames, std::move(fill), reason);
    },
    [](std::string title, std::string* reason) -> std::unique_ptr<host::GraphicsPresenter> {
      return host::SdlWindow::Open(std::move(title), reason);
    },
    &CreateTerminalGraphics,
    &host::DecodeSound,
};

}  // namespace

// The loader looks this up by its plain name with dlsym, so it needs both C linkage and default
// visibility.
extern "C" __attribute__((visibility("default"))) const host::MediaModule* voxtane_media_module() { return &kModule; }
