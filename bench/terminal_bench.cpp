// Bytes that reach the terminal when the drive list (or the operation menu) is shown and
// when its highlight moves by one row, against a full redraw of the same screen. The counters
// are the result; the timings only say what a render costs.
//
// One move in the drive list re-sends the two rows whose colours change (2 x 78 characters);
// the rest is two cursor moves, two colour changes and the return of the cursor to the
// frame's corner. Bytes per move, xterm-256color (16 colours) / screen (8 colours):
//   drive list      183 / 190   (207 / 217 when the curses update sent the cells)
//   operation menu  151 / 155   (172 / 182)
// Further moves up and down the drive list cost 179..187 / 181..193 bytes (207 / 212..217).
// A full redraw of the drive list screen: 1201 / 2469 bytes (1353 / 2680).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/messages.h"
#include "control/main_sequence.h"
#include "host/terminal/terminal.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "survey/drive_list.h"
#include "survey/drive_table.h"
#include "ui/pull_down.h"
#include "ui/screen.h"

namespace {

FILE* gOut = nullptr;

long OutputSize() {
  std::fflush(gOut);
  struct stat status {};
  fstat(fileno(gOut), &status);
  return long(status.st_size);
}

// Starts the front end on a scratch file as the given terminal type (once per type in a row).
bool StartOn(const char* terminalType) {
  static std::string current;
  if (current == terminalType) return gOut != nullptr;
  if (!current.empty()) {
    host::ShutdownTerminal();
    std::fclose(gOut);
    gOut = nullptr;
  }
  current = terminalType;
  setenv("LINES", "30", 1);
  setenv("COLUMNS", "100", 1);
  gOut = std::tmpfile();
  static FILE* in = std::fopen("/dev/null", "r");
  if (gOut == nullptr || in == nullptr || !host::StartTerminalOn(gOut, in, terminalType, false)) {
    if (gOut != nullptr) std::fclose(gOut);
    gOut = nullptr;
  }
  return gOut != nullptr;
}

// A drive table of five disks, the fourth marked, and an empty slot after them.
void FillDriveTable() {
  static char lines[6][survey::kListLineSize];
  // The drive list's line format, 78 columns.
  const char* texts[] = {
      " DiskDrive[80]  953869 MB ( 931 GB)  7470C1B0  IPL  1D2C3B4A 1023/255/63, 512 ",
      " DiskDrive[81]  476934 MB ( 465 GB)  3A386030  IPL           1023/255/63, 512 ",
      " DiskDrive[82]   32768 MB (  32 GB)  04000000  GPT   (none)  1023/255/63, 512 ",
      " DiskDrive[83]    8192 MB (   8 GB)  01000000  IPL  78563412 1023/255/63, 512 ",
      " DiskDrive[84]    2048 MB (   2 GB)  00400000  98    (none)   520/128/63, 512 ",
      " DiskDrive[85]"};
  for (int i = 0; i < 6; ++i) {
    std::snprintf(lines[i], sizeof lines[i], "%s", texts[i]);
    survey::DriveTable[i].listLine = lines[i];
    survey::DriveTable[i].itemState = uint16_t(i == 3 ? 2 : (i == 5 ? 1 : 0));
  }
}

// Renders at every key read and notes how many bytes the terminal has received by then.
struct RenderAtKeyReads {
  std::vector<long> sizes;
  RenderAtKeyReads() {
    pc::M().beforeKeyRead = [this] {
      host::RenderTerminal();
      sizes.push_back(OutputSize());
    };
  }
  ~RenderAtKeyReads() { pc::M().beforeKeyRead = nullptr; }
};

void ShowDriveList() {
  ui::ShowTitle();
  ui::SetCursor(0, 0);
  survey::SelectDrive(6, control::Operation);
}

void ShowOperationMenu() {
  ui::ShowTitle();
  ui::SetPullDownColours(0x0F, 0x09, 0x70, 0x0A);
  ui::PullDown(10, 2, common::Catalogue.MsgFunction, control::MenuStates,
               common::Catalogue.MsgSelectOperation, "______Go:[ENTER]_____Quit:[ESC]", 8, 0);
}

// Shows a list on a blank terminal with its first item current, moves the highlight down
// once, then draws the same screen again from nothing (what a render that sent every cell
// would cost, after the terminal library's own savings on blanks).
void MeasureCursorMove(benchmark::State& state, void (*show)(), const char* terminalType) {
  if (!StartOn(terminalType)) {
    state.SkipWithError("the terminal type is not known");
    return;
  }
  long first = 0, move = 0, full = 0;
  for (auto _ : state) {
    pc::ResetMachine();
    FillDriveTable();
    control::Operation = 0;
    host::RedrawTerminal();
    {
      RenderAtKeyReads renders;
      pc::M().keys = {pc::kKeyDown, pc::kKeyEsc};
      const long before = OutputSize();
      show();
      first = renders.sizes.at(0) - before;
      move = renders.sizes.at(1) - renders.sizes.at(0);
    }
    const long before = OutputSize();
    host::RedrawTerminal();
    full = OutputSize() - before;
  }
  state.counters["bytes_first_render"] = double(first);
  state.counters["bytes_one_move"] = double(move);
  state.counters["bytes_full_redraw"] = double(full);
}

void BM_DriveListCursorMove(benchmark::State& state) {
  MeasureCursorMove(state, ShowDriveList, "xterm-256color");
}
void BM_OperationMenuCursorMove(benchmark::State& state) {
  MeasureCursorMove(state, ShowOperationMenu, "xterm-256color");
}
void BM_DriveListCursorMove8Colours(benchmark::State& state) {
  MeasureCursorMove(state, ShowDriveList, "screen");
}
void BM_OperationMenuCursorMove8Colours(benchmark::State& state) {
  MeasureCursorMove(state, ShowOperationMenu, "screen");
}
BENCHMARK(BM_DriveListCursorMove)->Iterations(20);
BENCHMARK(BM_OperationMenuCursorMove)->Iterations(20);
BENCHMARK(BM_DriveListCursorMove8Colours)->Iterations(20);
BENCHMARK(BM_OperationMenuCursorMove8Colours)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
