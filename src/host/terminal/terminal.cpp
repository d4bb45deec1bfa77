#define NCURSES_WIDECHAR 1
#include "host/terminal/terminal.h"

#include <curses.h>
#include <langinfo.h>
#include <signal.h>
#include <termios.h>
#include <term.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/process/interrupt.h"
#include "host/terminal/screen_renderer.h"
#include "host/process/streams.h"
#include "host/terminal/terminal_keys.h"
#include "pc/keyboard.h"
#include "pc/machine.h"

namespace host {

namespace {

constexpr uint32_t kCtrlC = 0x03;

struct FrontEnd {
  bool installed = false;
  bool dosv = false;
  bool started = false;
  bool failed = false;
  FILE* out = nullptr;
  FILE* in = nullptr;
  bool ownFiles = false;
  SCREEN* screen = nullptr;
};

FrontEnd& F() {
  static FrontEnd frontEnd;
  return frontEnd;
}

// The screen's renderer, made when it is first needed (a run that only reports never is).
ScreenRenderer& R() {
  static ScreenRenderer renderer;
  return renderer;
}

// What a signal handler needs to put the terminal back: the tty's modes and the terminal's
// strings that leave the full-screen mode, captured when the front end starts. `armed` is
// set once the rest is in place and cleared when the terminal has been given back.
struct SignalRestore {
  volatile sig_atomic_t armed = 0;
  int fd = -1;
  bool modesValid = false;
  struct termios modes {};
  char leave[256] = {};
  size_t leaveLength = 0;
};
SignalRestore gSignalRestore;

void TakeLeaveSequence() {
  SignalRestore& r = gSignalRestore;
  r.leaveLength = 0;
  const char* names[] = {"sgr0", "cnorm", "rmcup"};
  for (const char* name : names) {
    const char* value = tigetstr(const_cast<char*>(name));
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) continue;
    const size_t length = std::strlen(value);
    if (r.leaveLength + length >= sizeof r.leave) break;
    std::memcpy(r.leave + r.leaveLength, value, length);
    r.leaveLength += length;
  }
}

// Ctrl-C arrives as a key in raw mode: it goes the way of SIGINT. Before any disk write the
// run ends with 130 and the final screen's text left in the terminal.
void OnCtrlC() {
  if (DeferInterrupt(SIGINT)) return;
  ShutdownTerminal();
  if (pc::M().exitHandler) pc::M().exitHandler(130);
  _exit(130);
}

void Render() {
  FrontEnd& f = F();
  if (f.started) R().Render();
}

void RedrawAll() {
  R().Clear();
  Render();
}

bool Start(FILE* out, FILE* in, const char* terminalType) {
  FrontEnd& f = F();
  if (f.started) return true;
  if (f.failed) return false;
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || std::strcmp(codeset, "UTF-8") != 0)
    std::setlocale(LC_CTYPE, "C.UTF-8");
  SignalRestore& restore = gSignalRestore;
  restore.fd = fileno(out);
  restore.modesValid = tcgetattr(restore.fd, &restore.modes) == 0;
  f.screen = newterm(terminalType, out, in);
  if (f.screen == nullptr) {
    f.failed = true;
    return false;
  }
  if (Capability(cursor_address) == nullptr) {  // a screen of cells needs cursor addressing
    endwin();
    delscreen(f.screen);
    f.screen = nullptr;
    f.failed = true;
    return false;
  }
  TakeLeaveSequence();
  restore.armed = 1;
  set_escdelay(10);  // ESC alone answers at once
  f.out = out;
  f.in = in;
  f.started = true;
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  leaveok(stdscr, FALSE);
  curs_set(1);
  R().Begin(out, f.dosv);
  R().Clear();
  SetTerminalStreamsHeld(true);
  return true;
}

class TerminalKeys : public pc::KeySource {
 public:
  bool NextKey(uint16_t& keystroke) override {
    FrontEnd& f = F();
    if (!f.started) return false;
    for (;;) {
      wint_t key = 0;
      const int status = get_wch(&key);
      if (status == ERR) {
        if (isendwin() == TRUE) return false;
        continue;
      }
      if (status == KEY_CODE_YES && key == KEY_RESIZE) {
        RedrawAll();
        continue;
      }
      if (status == OK && key == kCtrlC) {
        OnCtrlC();
        continue;
      }
      if (R().tooSmall()) continue;
      const uint16_t mapped = KeystrokeOfKey(status == KEY_CODE_YES, key);
      if (mapped == 0) continue;
      keystroke = mapped;
      return true;
    }
  }
};

TerminalKeys gKeys;

void BeforeKeyRead() {
  FrontEnd& f = F();
  if (!f.started && !f.failed) {
    const char* name = ttyname(STDIN_FILENO);
    FILE* tty = std::fopen(name != nullptr ? name : "/dev/tty", "r+");
    if (tty == nullptr) {
      f.failed = true;
      return;
    }
    f.ownFiles = true;
    if (!Start(tty, tty, nullptr)) {
      std::fprintf(stderr, "pivlorn: the terminal cannot be used; every key answers ESC\n");
      std::fclose(tty);
      f.ownFiles = false;
      return;
    }
  }
  Render();
}

}  // namespace

bool TerminalAvailable() {
  if (isatty(STDIN_FILENO) != 1) return false;
  const char* type = std::getenv("TERM");
  if (type == nullptr || *type == 0 || std::strcmp(type, "dumb") == 0) return false;
  // The terminal type must be one the terminal database knows.
  int error = 0;
  TERMINAL* saved = cur_term;
  if (setupterm(type, STDIN_FILENO, &error) != OK) return false;
  del_curterm(set_curterm(saved));
  return true;
}

void InstallTerminal(bool dosv) {
  FrontEnd& f = F();
  f.installed = true;
  f.dosv = dosv;
  pc::M().beforeKeyRead = BeforeKeyRead;
  pc::M().keySource = &gKeys;
}

void ShutdownTerminal() {
  FrontEnd& f = F();
  if (!f.started) return;
  R().Finish();
  f.started = false;
  endwin();
  gSignalRestore.armed = 0;
  const std::string text = R().Text();
  std::fwrite(text.data(), 1, text.size(), f.out);
  std::fflush(f.out);
  delscreen(f.screen);
  f.screen = nullptr;
  SetTerminalStreamsHeld(false);
  if (f.ownFiles) std::fclose(f.out);
  f.out = f.in = nullptr;
  f.ownFiles = false;
}

void RestoreTerminalAfterSignal() {
  const SignalRestore& r = gSignalRestore;
  if (!r.armed) return;
  if (r.leaveLength > 0) {
    ssize_t ignored = write(r.fd, r.leave, r.leaveLength);
    (void)ignored;
  }
  if (r.modesValid) tcsetattr(r.fd, TCSADRAIN, &r.modes);
}

bool StartTerminalOn(FILE* out, FILE* in, const char* terminalType, bool dosv) {
  F().dosv = dosv;
  return Start(out, in, terminalType);
}

void RenderTerminal() { Render(); }

void SetTerminalFooter(std::vector<std::string> text) { R().SetFooter(std::move(text)); }

void RedrawTerminal() {
  if (F().started) RedrawAll();
}

}  // namespace host
