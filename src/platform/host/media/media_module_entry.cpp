// The entry point of voxtane-media.so: the table the program's loader asks for.
#include "platform/host/media_module.h"

namespace {

constexpr host::MediaModule kModule{
    host::kMediaInterface,
    &host::PulseSink::Open,
    &host::SdlSink::Open,
    &host::SdlWindow::Open,
    &host::TerminalGraphics::Create,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const host::MediaModule* voxtane_media_module() { return &kModule; }
