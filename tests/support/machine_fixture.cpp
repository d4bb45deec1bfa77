/*
 * Sets up the emulated machine for tests and collects what code under test leaves behind.
 * RunProgramHere works on the machine in this process, while RunProcess forks, lets the child
 * change its own copy and sends the results back through a pipe. Both fill the same ProcessResult,
 * so tests can check either in the same way. The pipe carries a two-integer header and then four
 * length-prefixed strings, and writer and reader must keep that order.
 */
#include "support/machine_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "host/run/program_run.h"
#include "pc/machine.h"
#include "pc/memory.h"

namespace testsupport {

void MachineTest::SetUp() {
  pc::ResetMachine();
  pc::M().trace = true;
}

std::string MachineTest::Out() { return pc::StreamOf(pc::Stream::Out).captured; }
std::string MachineTest::Err() { return pc::StreamOf(pc::Stream::Err).captured; }
void MachineTest::ClearStreams() {
  pc::StreamOf(pc::Stream::Out).captured.clear();
  pc::StreamOf(pc::Stream::Err).captured.clear();
}
void MachineTest::QueueKeys(std::initializer_list<uint16_t> keystrokes) {
  for (uint16_t key : keystrokes) pc::M().keys.push_back(key);
}

void MachineTest::FillSentinel() {
  for (int row = 0; row < pc::kRows; ++row)
    for (int column = 0; column < pc::kColumns; ++column) {
      pc::Cell(column, row)[0] = '.';
      pc::Cell(column, row)[1] = 0x17;
    }
}

// Scans the whole log and keeps overwriting the match, so the latest call wins. The pointer leads
// into the machine's log; use it before more calls are recorded or the machine is reset.
const pc::CallRecord* MachineTest::LastCall(uint8_t vector, uint16_t ax) {
  const pc::CallRecord* found = nullptr;
  for (const pc::CallRecord& call : pc::M().calls)
    if (call.vector == vector && call.ax == ax) found = &call;
  return found;
}

void UseDosV() {
  pc::M().biosType = pc::BiosTypeAnswer::Japanese;
  pc::M().leadBytes = pc::LeadByteAnswer::Table;
}

host::MemoryDisk& AttachMemoryDisk(uint8_t drive, uint64_t totalSectors, uint16_t bytesPerSector,
                                   std::optional<pc::LegacyGeometry> forced) {
  auto disk = std::make_unique<host::MemoryDisk>(totalSectors, bytesPerSector);
  // The reference is taken before the move; moving the unique_ptr hands over ownership but leaves
  // the disk object where it is.
  host::MemoryDisk& ref = *disk;
  pc::AttachDisk(drive, std::move(disk), forced ? forced : pc::LegacyGeometry{1024, 255, 63});
  return ref;
}

void PutEntry(uint8_t* sector, int slot, const EntryFields& f) {
  // The table starts at byte 446 with 16 bytes per entry, so slots 0 to 3 end just before the
  // signature at 510.
  uint8_t* e = sector + 446 + 16 * slot;
  e[0] = f.boot;
  e[1] = f.startHead;
  PutLe16(e + 2, f.startCylSec);
  e[4] = f.type;
  e[5] = f.endHead;
  PutLe16(e + 6, f.endCylSec);
  PutLe32(e + 8, f.startLba);
  PutLe32(e + 12, f.sectorCount);
}

EntryFields EntryFor255x63(uint8_t type, uint32_t absoluteStart, uint32_t count, uint32_t storedStart) {
  auto packed = [](uint32_t lba, uint8_t& head) {
    // A cylinder has 255 * 63 = 16065 sectors. The low cylinder byte goes into the high byte,
    // cylinder bits 8 and 9 into bits 6 and 7, and the 1-based sector into the low six bits.
    // Cylinder 300, head 0, sector 1 gives 2C41h; cylinders from 1024 on lose their upper bits.
    const uint32_t cylinder = lba / 16065, rest = lba % 16065;
    head = uint8_t(rest / 63);
    return uint16_t(((cylinder & 0xFF) << 8) | ((cylinder >> 2) & 0xC0) | (rest % 63 + 1));
  };
  EntryFields e;
  e.type = type;
  e.startCylSec = packed(absoluteStart, e.startHead);
  // The end is inclusive, hence the - 1; count must be at least 1.
  e.endCylSec = packed(absoluteStart + count - 1, e.endHead);
  e.startLba = storedStart;
  e.sectorCount = count;
  return e;
}

std::vector<uint8_t> MbrImage(std::initializer_list<EntryFields> entries, bool signature) {
  std::vector<uint8_t> sector(512, 0);
  int slot = 0;
  // At most four entries fit; a fifth would run past the end of the sector.
  for (const EntryFields& f : entries) PutEntry(sector.data(), slot++, f);
  if (signature) {
    sector[510] = 0x55;
    sector[511] = 0xAA;
  }
  return sector;
}

std::string ProcessResult::RowText(int row) const {
  std::string text(80, ' ');
  for (int column = 0; column < 80; ++column) text[column] = char(CharAt(column, row));
  return text;
}

ProcessResult RunProgramHere() {
  // Earlier output stays in the captured streams, so their lengths are noted here and only the
  // part after them is returned. The run must not clear the streams.
  const size_t outBefore = pc::StreamOf(pc::Stream::Out).captured.size();
  const size_t errBefore = pc::StreamOf(pc::Stream::Err).captured.size();
  ProcessResult result;
  result.exitCode = host::RunProgram();
  result.exited = true;
  result.out = pc::StreamOf(pc::Stream::Out).captured.substr(outBefore);
  result.err = pc::StreamOf(pc::Stream::Err).captured.substr(errBefore);
  result.screen = std::string(reinterpret_cast<const char*>(pc::Cell(0, 0)), 4000);
  return result;
}

namespace {

void WriteAll(int fd, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped. On failure
    // it gives up, and the other end sees a short read.
    const ssize_t n = write(fd, p, length);
    if (n <= 0) return;
    p += n;
    length -= size_t(n);
  }
}

void SendString(int fd, const std::string& s) {
  const uint64_t length = s.size();
  WriteAll(fd, &length, sizeof length);
  WriteAll(fd, s.data(), s.size());
}

bool ReadAll(int fd, void* data, size_t length) {
  char* p = static_cast<char*>(data);
  while (length > 0) {
    const ssize_t n = read(fd, p, length);
    if (n <= 0) return false;
    p += n;
    length -= size_t(n);
  }
  return true;
}

bool ReceiveString(int fd, std::string& s) {
  uint64_t length = 0;
  if (!ReadAll(fd, &length, sizeof length)) return false;
  s.resize(length);
  return ReadAll(fd, s.data(), length);
}

}  // namespace

ProcessResult RunProcess(const std::function<void()>& body,
                         const std::function<std::string()>& report) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const int fd = fds[1];
    // Sends everything and ends the child. _exit skips the exit handlers and stdio buffers
    // inherited from the parent, which would otherwise run or be flushed twice.
    auto finish = [fd, &report](bool exited, int code) {
      const int32_t header[2] = {exited ? 1 : 0, code};
      WriteAll(fd, header, sizeof header);
      SendString(fd, pc::StreamOf(pc::Stream::Out).captured);
      SendString(fd, pc::StreamOf(pc::Stream::Err).captured);
      SendString(fd, std::string(reinterpret_cast<const char*>(pc::Cell(0, 0)), 4000));
      SendString(fd, report ? report() : std::string());
      close(fd);
      _exit(0);
    };
    pc::M().exitHandler = [finish](int code) { finish(true, code); };
    body();
    // Reached only when body returns without the exit handler having run; the header then says so.
    finish(false, -1);
  }
  // The parent must drop its own write end, or its reads would never see end of file if the child
  // died early.
  close(fds[1]);
  ProcessResult result;
  int32_t header[2] = {0, -1};
  // If the child dies before sending the header, exited stays false and exitCode stays -1.
  if (ReadAll(fds[0], header, sizeof header)) {
    result.exited = header[0] != 0;
    result.exitCode = header[1];
    ReceiveString(fds[0], result.out);
    ReceiveString(fds[0], result.err);
    ReceiveString(fds[0], result.screen);
    ReceiveString(fds[0], result.report);
  }
  close(fds[0]);
  int status = 0;
  // Waiting comes after reading, because a child blocked on a full pipe would never end.
  waitpid(pid, &status, 0);
  return result;
}

}  // namespace testsupport
