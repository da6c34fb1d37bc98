#include "display/mouse.h"

#include "platform/machine/machine.h"
#include "platform/machine/mouse_driver.h"

namespace vox {

namespace {
constexpr std::uint16_t kResetFunction = 0;
constexpr std::uint16_t kShowFunction = 1;
constexpr std::uint16_t kReadFunction = 3;
constexpr std::uint16_t kResetSucceeded = 0xFFFF;
}  // namespace

Mouse::Mouse(pc::Machine& machine) : machine_(machine) {}

void Mouse::MouseInit() {
  const pc::FarAddress vector = machine_.cpu().GetVector(pc::kMouseVector);
  MousePresent = vector.Linear() != 0 && !machine_.cpu().PointsAtIret(vector);
}

bool Mouse::ResetMouse(std::uint16_t& buttons) {
  buttons = 0;
  if (!MousePresent) return false;
  pc::Registers& r = machine_.cpu().Regs();
  r.ax = kResetFunction;
  machine_.cpu().Interrupt(pc::kMouseVector);
  if (r.ax != kResetSucceeded) return false;
  buttons = r.bx;
  return true;
}

void Mouse::ShowMouse() {
  if (!MousePresent) return;
  machine_.cpu().Regs().ax = kShowFunction;
  machine_.cpu().Interrupt(pc::kMouseVector);
}

MouseState Mouse::ReadMouse() {
  if (!MousePresent) return {};
  pc::Registers& r = machine_.cpu().Regs();
  r.ax = kReadFunction;
  machine_.cpu().Interrupt(pc::kMouseVector);
  return MouseState{r.cx, r.dx, r.bx};
}

bool Mouse::RealKeyWaiting() {
  // KeyPressed also answers true once no key can come any more (standard input at its end);
  // only a key in the BIOS buffer is one to read.
  return machine_.console().KeyPressed() && machine_.bios().PeekKey().has_value();
}

void Mouse::DiscardKey() {
  pc::Console& console = machine_.console();
  if (console.ReadKey() == 0) console.ReadKey();  // an extended key comes as 0 and its scan code
}

void Mouse::WaitKeyOrClick() {
  pc::Console& console = machine_.console();
  while (RealKeyWaiting()) DiscardKey();
  if (!MousePresent) {
    DiscardKey();  // ReadKey waits for the key
    return;
  }
  while (ReadMouse().buttons != 0 && !console.KeyPressed()) machine_.Idle();
  for (;;) {
    if (console.KeyPressed()) break;
    const std::uint16_t buttons = ReadMouse().buttons;
    if (buttons == pc::kMouseLeftButton || buttons == pc::kMouseRightButton) break;
    machine_.Idle();
  }
  if (RealKeyWaiting()) DiscardKey();
}

}  // namespace vox
