#include "pcdos/session.h"

#include "pc/far.h"
#include "pcdos/registers.h"

extern "C" {
// Set by pcdos_break_handler (crt0.S), the handler of both vectors.
extern volatile uint8_t pcdos_break_flag;
void pcdos_break_handler();
}

namespace pcdos {

namespace {

constexpr uint8_t kExitInterrupted = 130;
constexpr uint8_t kBreakVectors[2] = {0x1B, 0x23};
// The program draws on rows 0 to 24; that much of the screen it found is kept.
constexpr uint16_t kSavedBytes = 80 * 25 * 2;

struct RunState {
  bool hooked = false;
  bool ending = false;
  bool writeBegun = false;
  bool switchedMode = false;
  uint8_t mode = 0;
  uint8_t page = 0;
  uint16_t cursor = 0;
  pc::Far oldVectors[2];
  pc::Far screen;        // the cells as the program reaches them (a DOS/V shadow buffer too)
  bool shadow = false;   // the video BIOS named a buffer of its own for the screen
  uint16_t screenBytes = 0;
  uint8_t columns = 80;
};
RunState State;
// The screen as the program found it: a block of DOS memory (the program's segment has no room).
pc::Far SavedScreen;

Registers Video(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
  Registers r;
  r.eax = ax;
  r.ebx = bx;
  r.ecx = cx;
  r.edx = dx;
  r.ds = r.es = ProgramSegment();
  Interrupt(0x10, r);
  return r;
}

pc::Far GetVector(uint8_t vector) {
  Registers r;
  r.eax = 0x3500u | vector;
  r.ds = r.es = ProgramSegment();
  Interrupt(0x21, r);
  return pc::Far{r.es, uint16_t(r.ebx)};
}

void SetVector(uint8_t vector, pc::Far handler) {
  Registers r;
  r.eax = 0x2500u | vector;
  r.edx = handler.offset;
  r.ds = handler.segment;
  r.es = ProgramSegment();
  Interrupt(0x21, r);
}

// The text cells of the active page: B000h on a monochrome adapter (mode 7), B800h otherwise,
// or the buffer that a DOS/V (or another screen-sharing) video BIOS names for them (10h FEh).
void FindScreen(uint8_t columns) {
  uint16_t pageStart = 0;
  pc::CopyFromFar(&pageStart, pc::Far{0x0040, 0x004E}, sizeof pageStart);
  const pc::Far text{uint16_t(State.mode == 7 ? 0xB000 : 0xB800), pageStart};
  Registers r;
  r.eax = 0xFE00;
  r.es = text.segment;
  r.edi = text.offset;
  r.ds = ProgramSegment();
  Interrupt(0x10, r);
  State.screen = pc::Far{r.es, uint16_t(r.edi)};
  State.shadow = State.screen.segment != text.segment || State.screen.offset != text.offset;
  State.columns = columns;
  const uint16_t bytes = uint16_t(columns * 25 * 2);
  State.screenBytes = bytes < kSavedBytes ? bytes : kSavedBytes;
}

void SaveScreen() {
  State.cursor = uint16_t(Video(0x0300, uint16_t(State.page << 8)).edx);
  pc::CopyFar(SavedScreen, State.screen, State.screenBytes);
}

void RestoreScreen() {
  pc::CopyFar(State.screen, SavedScreen, State.screenBytes);
  if (State.shadow) {  // the shadow buffer reaches the display only when told (10h FFh)
    Registers r;
    r.eax = 0xFF00;
    r.ecx = State.screenBytes / 2u;
    r.es = State.screen.segment;
    r.edi = State.screen.offset;
    r.ds = ProgramSegment();
    Interrupt(0x10, r);
  }
  Video(0x0200, uint16_t(State.page << 8), 0, State.cursor);
}

// Puts back what BeginRun changed; the screen too when asked or when the mode was switched.
void Leave(bool restoreScreen) {
  State.ending = true;
  if (State.switchedMode) Video(State.mode);
  if (restoreScreen || State.switchedMode) RestoreScreen();
  if (State.hooked)
    for (int i = 0; i < 2; ++i) SetVector(kBreakVectors[i], State.oldVectors[i]);
  State.hooked = false;
}

[[noreturn]] void Exit(uint8_t code) {
  Registers r;
  r.eax = 0x4C00u | code;
  r.ds = r.es = ProgramSegment();
  Interrupt(0x21, r);
  for (;;) {
  }
}

// A Ctrl-C that waits in the keyboard buffer and that DOS has not seen.
bool CtrlCWaiting() {
  Registers r;
  r.eax = 0x0100;
  r.ds = r.es = ProgramSegment();
  Interrupt(0x16, r);
  constexpr uint16_t kZero = 0x0040;
  if ((r.flags & kZero) != 0) return false;
  const uint16_t key = uint16_t(r.eax);
  if ((key & 0xFF) != 0x03 && key != 0) return false;
  r = Registers{};
  r.ds = r.es = ProgramSegment();
  Interrupt(0x16, r);  // taken out of the buffer, as a key the run has used
  return true;
}

}  // namespace

bool BeginRun() {
  Registers block;
  block.eax = 0x4800;
  block.ebx = (kSavedBytes + 15) / 16;
  block.ds = block.es = ProgramSegment();
  Interrupt(0x21, block);
  if (Carry(block)) return false;
  SavedScreen = pc::Far{uint16_t(block.eax), 0};

  const Registers mode = Video(0x0F00);
  State.mode = Low(mode.eax);
  State.page = High(mode.ebx);
  const uint8_t columns = High(mode.eax);
  FindScreen(columns);
  SaveScreen();
  if (columns < 80 && (State.mode == 0 || State.mode == 1)) {
    Video(uint16_t(State.mode | 2));  // 40x25 -> 80x25 of the same adapter
    State.switchedMode = true;
  }
  for (int i = 0; i < 2; ++i) State.oldVectors[i] = GetVector(kBreakVectors[i]);
  const pc::Far handler{ProgramSegment(), uint16_t(reinterpret_cast<uintptr_t>(&pcdos_break_handler))};
  for (uint8_t vector : kBreakVectors) SetVector(vector, handler);
  State.hooked = true;
  return true;
}

pc::Far ScreenCells() { return State.screen; }

uint8_t ScreenColumns() { return State.switchedMode ? 80 : State.columns; }

void NoteWriteBegun() { State.writeBegun = true; }

void PollBreak() {
  if (!State.hooked || State.ending || State.writeBegun || pcdos_break_flag == 0) return;
  Leave(true);
  Exit(kExitInterrupted);
}

void NoteKey(uint16_t keystroke) {
  if ((keystroke & 0xFF) != 0x03) return;
  pcdos_break_flag = 1;
  PollBreak();
}

void EndRun(uint8_t code) {
  if (State.ending) Exit(code);
  State.ending = true;
  if (State.writeBegun && pcdos_break_flag == 0 && CtrlCWaiting()) pcdos_break_flag = 1;
  if (State.writeBegun && pcdos_break_flag != 0) code = kExitInterrupted;
  Leave(false);
  Exit(code);
}

}  // namespace pcdos
