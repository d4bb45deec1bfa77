/*
 * Presents an NBD export as a disk of sectors, reached through libnbd's asynchronous calls under
 * deadlines. For an image file it starts a qemu-nbd server and connects over a socket; for a URI
 * it connects to the server named there. The first write goes through MakeWritable, which for an
 * image locks the file and replaces the read-only server with a writable one. Finish closes the
 * connection, stops the server and may then edit the image's metadata geometry directly in the
 * file, so the order of those steps matters. Once writing is refused, the refusal holds for the
 * rest of the object's life.
 */
#include "host/nbd_disk.h"

#include <fcntl.h>
#include <libnbd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "host/file_disk.h"
#include "host/host_disks.h"
#include "host/interrupt.h"
#include "host/streams.h"

namespace host {

namespace {

constexpr int kConnectDeadlineMs = 30000;
// Applies to each wait separately: a write and the flush after it may take 60 seconds each.
constexpr int kCommandDeadlineMs = 60000;

std::string LastNbdError() {
  const char* text = nbd_get_error();
  return text != nullptr ? text : "unknown error";
}

// Runs the handle's state machine until done() holds, the handle fails or the deadline
// passes. False on failure or timeout, with why.
template <typename Done>
bool PollUntil(nbd_handle* handle, int deadlineMs, Done done, std::string& why) {
  // A steady clock keeps the deadline right when the system time is changed. done() returns above
  // 0 when finished, 0 to keep waiting and below 0 on failure, which matches what
  // nbd_aio_command_completed returns.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
  for (;;) {
    const int state = done();
    if (state > 0) return true;
    if (state < 0) {
      why = LastNbdError();
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      why = "no answer within " + std::to_string(deadlineMs / 1000) + " seconds";
      return false;
    }
    // A signal that interrupts the poll is no failure; the loop asks done() again and waits for
    // the time that is left.
    if (nbd_poll(handle, int(left.count())) < 0 && nbd_get_errno() != EINTR) {
      why = LastNbdError();
      return false;
    }
  }
}

// The end of the last primary partition of an MBR sector (0 without a table).
uint64_t PartitionsEnd(const uint8_t* sector0) {
  // Without the 55 AA signature the bytes at 446 are no partition table.
  if (sector0[510] != 0x55 || sector0[511] != 0xAA) return 0;
  uint64_t end = 0;
  for (int slot = 0; slot < 4; ++slot) {
    const uint8_t* e = sector0 + 446 + 16 * slot;
    const auto le32 = [](const uint8_t* p) {
      return uint64_t(p[0]) | (uint64_t(p[1]) << 8) | (uint64_t(p[2]) << 16) | (uint64_t(p[3]) << 24);
    };
    // An entry holds its first sector at offset 8 and its sector count at 12. Start 2048 with
    // count 204800 gives an end of 206848, one past the last sector. The 64-bit sum cannot wrap
    // for two 32-bit values.
    const uint64_t start = le32(e + 8), count = le32(e + 12);
    if (count != 0 && start + count > end) end = start + count;
  }
  return end;
}

}  // namespace

std::unique_ptr<NbdDisk> NbdDisk::OpenImage(const std::string& path, const ImageMetadata& metadata,
                                            uint16_t bytesPerSector, std::string& error) {
  std::unique_ptr<NbdDisk> disk(new NbdDisk());
  disk->name_ = path;
  disk->metadata_ = metadata;
  // Must be set before StartServer, because Connect divides the export's byte size by it.
  disk->size_ = bytesPerSector;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = "cannot open '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  // Device and inode identify the file that was opened, so MakeWritable can tell when the path has
  // come to name another one.
  disk->device_ = st.st_dev;
  disk->inode_ = st.st_ino;
  if (!disk->StartServer(false, error)) return nullptr;
  return disk;
}

std::unique_ptr<NbdDisk> NbdDisk::OpenUri(const std::string& uri, uint16_t bytesPerSector,
                                          std::string& error) {
  std::unique_ptr<NbdDisk> disk(new NbdDisk());
  disk->name_ = uri;
  disk->size_ = bytesPerSector;
  if (!disk->Connect(-1, uri, error)) return nullptr;
  return disk;
}

// Ends the connection and server without touching the metadata geometry. After an explicit Finish
// this does nothing more, since that call has already cleared the handle, the server and the lock
// descriptor.
NbdDisk::~NbdDisk() {
  std::string ignored;
  Finish(std::nullopt, ignored);
}

bool NbdDisk::Connect(int socket, const std::string& uri, std::string& error) {
  handle_ = nbd_create();
  if (handle_ == nullptr) {
    // No handle exists to take over the socket, so it is closed here.
    if (socket >= 0) close(socket);
    error = "cannot make an NBD handle: " + LastNbdError();
    return false;
  }
  const bool started = socket >= 0 ? nbd_aio_connect_socket(handle_, socket) == 0
                                   : nbd_aio_connect_uri(handle_, uri.c_str()) == 0;
  std::string why;
  if (!started) {
    why = LastNbdError();
  } else {
    // The result is not needed: the check for the ready state below covers a failed start, a
    // failed handshake and a timeout alike, and why holds the reason.
    PollUntil(handle_, kConnectDeadlineMs,
              [&] { return nbd_aio_is_connecting(handle_) == 1 ? 0 : nbd_aio_is_ready(handle_) == 1 ? 1 : -1; },
              why);
  }
  if (nbd_aio_is_ready(handle_) != 1) {
    error = why.empty() ? LastNbdError() : why;
    Disconnect();
    return false;
  }
  const int64_t bytes = nbd_get_size(handle_);
  if (bytes < 0) {
    error = "cannot read the size of the export: " + LastNbdError();
    Disconnect();
    return false;
  }
  // Only whole sectors count: 1000000 bytes at 512 per sector give 1953, and the last 64 bytes are
  // left out.
  const uint64_t total = uint64_t(bytes) / size_;
  // total_ is 0 on the first connection. When an image's server is restarted, the sector count
  // already given to callers must still hold, otherwise the connection is dropped.
  if (total_ != 0 && total != total_) {
    error = "its size changed from " + std::to_string(total_) + " to " + std::to_string(total) + " sectors";
    Disconnect();
    return false;
  }
  total_ = total;
  return true;
}

void NbdDisk::Disconnect() {
  if (handle_ == nullptr) return;
  nbd_close(handle_);  // closing the socket is the end of the connection for the server
  handle_ = nullptr;
}

// Starts qemu-nbd with the format the probe found and connects to it. On failure neither server_
// nor handle_ is left set, so a caller may try again with another mode.
bool NbdDisk::StartServer(bool writable, std::string& error) {
  int socket = -1;
  server_ = QemuNbdServer::Start(name_, FormatName(metadata_.format), writable, socket, error);
  if (!server_) return false;
  std::string why;
  if (Connect(socket, "", why)) return true;
  // The server ended (or never answered): its own first line says why.
  std::string serverWhy;
  server_->Stop(serverWhy);
  server_.reset();
  error = serverWhy.empty() ? why : serverWhy;
  return false;
}

bool NbdDisk::MakeWritable() {
  if (writable_) return true;
  if (refused_) return false;
  // Set in advance and cleared only on success, so each early return below leaves the refusal in
  // place. Later writes then fail at once without repeating the message.
  refused_ = true;
  if (!server_) {
    // An export of another server: its own flags say whether it takes writes.
    if (handle_ == nullptr) return false;
    if (nbd_is_read_only(handle_) == 1) {
      HostDiagnostic("'" + name_ + "' is exported read-only; not written");
      return false;
    }
    writable_ = true;
    refused_ = false;
    return true;
  }
  // This descriptor serves for the identity check and the lock, and later for the metadata edit in
  // Finish; sectors travel through the server.
  const int fd = open(name_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    HostDiagnostic("cannot open '" + name_ + "' for writing: " + std::strerror(errno) + "; not written");
    return false;
  }
  struct stat st {};
  // Compares the file just opened, not the path again, so a rename after the open cannot change
  // the answer.
  if (fstat(fd, &st) != 0 || st.st_dev != device_ || st.st_ino != inode_) {
    close(fd);
    HostDiagnostic("'" + name_ + "' was replaced by another file since it was opened; not written");
    return false;
  }
  int locked;
  do locked = flock(fd, LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    close(fd);
    HostDiagnostic("'" + name_ + "' is held by another process; not written");
    return false;
  }
  // The read-only server gives way to a writable one; qemu's image lock refuses it while
  // another qemu process has the image open.
  Disconnect();
  std::string ignored, error;
  server_->Stop(ignored);
  server_.reset();
  if (!StartServer(true, error)) {
    close(fd);
    if (error.find("lock") != std::string::npos)
      HostDiagnostic("'" + name_ + "' is in use by another program (" + error + "); not written");
    else
      HostDiagnostic("cannot open '" + name_ + "' for writing: " + error + "; not written");
    std::string again;
    // Reads can go on through a new read-only server, while refused_ stays set and keeps writes
    // out.
    if (!StartServer(false, again)) HostDiagnostic("cannot open '" + name_ + "' again: " + again);
    return false;
  }
  // Keeping the descriptor open keeps the flock until Finish closes it.
  lockFd_ = fd;
  writable_ = true;
  refused_ = false;
  return true;
}

// Sends one command, waits for its completion, and after a write also flushes if the server
// supports it. Offset and length are in bytes. True for a write thus means that the flush has
// completed too, where there is one.
bool NbdDisk::Transfer(bool write, uint64_t offset, size_t length, uint8_t* buffer, std::string& why) {
  if (handle_ == nullptr) {
    why = "the connection has ended";
    return false;
  }
  int64_t cookie = write ? nbd_aio_pwrite(handle_, buffer, length, offset, NBD_NULL_COMPLETION, 0)
                         : nbd_aio_pread(handle_, buffer, length, offset, NBD_NULL_COMPLETION, 0);
  // Captures cookie by reference, so the same check follows the flush once cookie is reassigned
  // below.
  const auto completed = [&] { return nbd_aio_command_completed(handle_, uint64_t(cookie)); };
  if (cookie < 0) {
    why = LastNbdError();
    return false;
  }
  if (!PollUntil(handle_, kCommandDeadlineMs, completed, why)) return false;
  if (!write || nbd_can_flush(handle_) != 1) return true;
  cookie = nbd_aio_flush(handle_, NBD_NULL_COMPLETION, 0);
  if (cookie < 0) {
    why = LastNbdError();
    return false;
  }
  return PollUntil(handle_, kCommandDeadlineMs, completed, why);
}

pc::DiskOutcome NbdDisk::Read(uint64_t lba, uint32_t count, uint8_t* out) {
  std::string why;
  if (!Transfer(false, lba * size_, size_t(count) * size_, out, why)) {
    // Only the first failed read prints a line; later ones still return the error status.
    if (!readFailureShown_) HostDiagnostic("reading '" + name_ + "' failed: " + why);
    readFailureShown_ = true;
    return pc::DiskFailure(pc::kStatusController);
  }
  return pc::kDiskOk;
}

// A dry run of the geometry change that Finish makes: it plans the writes against the present file
// and discards them. URI exports, runs without a target and sectors under 512 bytes pass, as there
// is nothing to plan for them.
bool NbdDisk::MetadataCanFollow(const uint8_t* sector0) {
  const auto target = OperationTarget();
  if (!server_ || !target || size_ < 512) return true;
  const int fd = open(name_.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  ImageMetadata now;
  std::vector<MetadataWrite> writes;
  std::string why;
  // Reads the file itself, because the export shows the disk's contents and not the image format's
  // own metadata.
  const ByteReader read = [fd](uint64_t offset, uint8_t* out, size_t length) {
    return ReadFully(fd, out, length, offset);
  };
  const bool ok = fd >= 0 && fstat(fd, &st) == 0 && ProbeImage(read, uint64_t(st.st_size), now, why) &&
                  PlanGeometryWrites(now, read, target->first, target->second, total_ * size_ / 512,
                                     PartitionsEnd(sector0), writes, why);
  if (fd >= 0) close(fd);
  if (!ok)
    HostDiagnostic("the metadata geometry of '" + name_ + "' could not follow the change (" +
                   (why.empty() ? std::string(std::strerror(errno)) : why) + "); not written");
  return ok;
}

// The metadata check runs only for a write at sector 0 while the disk is not yet writable or
// refused. When it fails, refused_ makes MakeWritable return false, for this write and all later
// ones.
pc::DiskOutcome NbdDisk::Write(uint64_t lba, uint32_t count, const uint8_t* in) {
  // The metadata is checked before the first sector is written, so that a change it cannot
  // follow writes nothing at all.
  if (!writable_ && !refused_ && lba == 0 && !MetadataCanFollow(in)) refused_ = true;
  if (!MakeWritable()) return pc::DiskFailure(pc::kStatusWriteProtected);
  NoteDiskWriteBegun();
  std::string why;
  if (!Transfer(true, lba * size_, size_t(count) * size_, const_cast<uint8_t*>(in), why)) {
    HostDiagnostic("writing '" + name_ + "' failed: " + why);
    return pc::DiskFailure(pc::kStatusController);
  }
  // From here on an error at the server's end counts as a failure in Finish.
  wrote_ = true;
  // Keeps the first sector only, even when the write covers more. It tells Finish that sector 0
  // was rewritten and where its partitions end.
  if (lba == 0) sector0_.assign(in, in + size_);
  return pc::kDiskOk;
}

bool NbdDisk::Finish(std::optional<std::pair<uint16_t, uint16_t>> target, std::string& error) {
  // The connection goes first, then the server, and the metadata last, so that qemu-nbd is no
  // longer working on the image when its file is edited directly.
  Disconnect();
  bool ok = true;
  if (server_) {
    std::string why;
    if (!server_->Stop(why) && wrote_) {
      error = "qemu-nbd ended with an error after writing '" + name_ + "': " + why;
      ok = false;
    }
    server_.reset();
  }
  const int fd = lockFd_;
  // Cleared before use, so a second call, such as the destructor's, stops at the test below.
  lockFd_ = -1;
  if (fd < 0) return ok;
  if (ok && target && sector0_.size() >= 512) {
    struct stat st {};
    const ByteReader read = [fd](uint64_t offset, uint8_t* out, size_t length) {
      return ReadFully(fd, out, length, offset);
    };
    ImageMetadata now;
    std::string why;
    std::vector<MetadataWrite> writes;
    // The planner takes 512-byte units: 1000 sectors of 4096 bytes become 8000.
    const uint64_t diskSectors = total_ * size_ / 512;
    // Probes afresh, since the server may have changed the image's metadata while it wrote; the
    // format must still be the one found at opening.
    if (fstat(fd, &st) != 0 || !ProbeImage(read, uint64_t(st.st_size), now, why) ||
        now.format != metadata_.format) {
      error = "the metadata of '" + name_ + "' cannot be read again" + (why.empty() ? "" : ": " + why) +
              "; its geometry is not written";
      ok = false;
    } else if (!PlanGeometryWrites(now, read, target->first, target->second, diskSectors,
                                   PartitionsEnd(sector0_.data()), writes, why)) {
      error = "the metadata geometry of '" + name_ + "' is not written: " + why;
      ok = false;
    } else if (!ApplyMetadataWrites(fd, writes, why)) {
      error = "'" + name_ + "': " + why;
      ok = false;
    } else if (!writes.empty()) {
      // Reached only when something was written; metadata that already fits gives an empty plan
      // and no message.
      const MetadataGeometry g = TargetGeometry(now, target->first, target->second, diskSectors);
      HostDiagnostic("'" + name_ + "': " + FormatName(now.format) + " metadata geometry set to " +
                     std::to_string(g.cylinders) + "/" + std::to_string(g.heads) + "/" +
                     std::to_string(g.sectors));
    }
  }
  // Releases the flock, after the last metadata write.
  close(fd);
  return ok;
}

}  // namespace host
