#include "host/images/nbd_disk.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "disk/mbr_layout.h"
#include "host/disks/file_disk.h"
#include "host/disks/image_disk.h"
#include "host/disks/qemu_locks.h"
#include "host/images/nbd_client.h"
#ifdef PIVLORN_HAVE_LIBNBD
#include "host/images/libnbd_link.h"
#endif
#include "host/images/qemu_img.h"
#include "host/process/file_io.h"
#include "host/process/lock_holders.h"
#include "host/process/interrupt.h"
#include "host/process/streams.h"
#include "pc/little_endian.h"

namespace host {

namespace {

bool checksOn = true;

constexpr int kConnectDeadlineMs = 30000;
constexpr int kCommandDeadlineMs = 60000;

// The end of the last primary partition of an MBR sector (0 without a table).
uint64_t PartitionsEnd(const uint8_t* sector0) {
  if (!disk::HasBootSignature(sector0)) return 0;
  uint64_t end = 0;
  for (int slot = 0; slot < disk::kPrimarySlots; ++slot) {
    const uint8_t* e = sector0 + disk::EntryOffset(slot);
    const uint64_t start = pc::Le32(e + disk::kEntryStartLba);
    const uint64_t count = pc::Le32(e + disk::kEntrySectorCount);
    if (count != 0 && start + count > end) end = start + count;
  }
  return end;
}

// A qemu tool's error that is about a lock, with the programs that hold locks on the image.
std::string WithLockHolders(const std::string& error, const std::string& path) {
  if (error.find("lock") == std::string::npos) return error;
  const std::string holders = DescribeLockHoldersOf(path);
  return holders.empty() ? error : error + " (held by " + holders + ")";
}

}  // namespace

std::unique_ptr<NbdDisk> NbdDisk::OpenImage(const std::string& path, int fd, const struct stat& st,
                                            const ImageMetadata& metadata, uint16_t bytesPerSector,
                                            std::string& error) {
  // Before this run's own server holds its locks.
  const QemuLockUse use = TestQemuLocks(fd);
  // The block layer reads a damaged image without a word (missing clusters read as zeros);
  // its check tells. It runs while the server starts and the run goes on.
  std::unique_ptr<ImageCheck> check;
  if (checksOn && metadata.format != ImageFormat::Vpc && metadata.format != ImageFormat::Vmdk)
    check = ImageCheck::Start(path, FormatName(metadata.format));
  Connection connection;
  if (!Serve(path, metadata, false, connection, error)) {
    // A damaged image may be why; the check says so first.
    std::string damage;
    error = WithLockHolders(check && !check->Passed(damage) ? damage : error, path);
    close(fd);
    return nullptr;
  }
  std::unique_ptr<NbdDisk> disk(new NbdDisk(path, fd, bytesPerSector, std::move(connection), metadata));
  disk->SetQemuUseAtOpen(use);
  disk->device_ = st.st_dev;
  disk->inode_ = st.st_ino;
  disk->check_ = std::move(check);
  return disk;
}

void NbdDisk::SetChecks(bool on) { checksOn = on; }

bool NbdDisk::AwaitCheck(std::string& error) {
  if (!check_) return true;
  std::string why;
  const bool passed = check_->Passed(why);
  check_.reset();
  if (!passed)
    error = "cannot open '" + Path() + "' (" + FormatName(metadata_.format) + " image): " + WithLockHolders(why, Path());
  return passed;
}

std::unique_ptr<NbdDisk> NbdDisk::OpenUri(const std::string& uri, uint16_t bytesPerSector,
                                          std::string& error) {
#ifdef PIVLORN_HAVE_LIBNBD
  Connection connection;
  connection.link = ConnectNbdUri(uri, kConnectDeadlineMs, kCommandDeadlineMs, error);
  if (!connection.link) return nullptr;
  connection.bytes = connection.link->Size();
  return std::unique_ptr<NbdDisk>(new NbdDisk(uri, -1, bytesPerSector, std::move(connection), ImageMetadata{}));
#else
  (void)uri;
  (void)bytesPerSector;
  error = "this build has no client for NBD exports (libnbd was missing)";
  return nullptr;
#endif
}

namespace {
// Never destroyed: the disks of the static machine outlive every other static.
std::vector<NbdDisk*>& Existing() {
  static auto* disks = new std::vector<NbdDisk*>;
  return *disks;
}
}  // namespace

const std::vector<NbdDisk*>& NbdDisk::All() { return Existing(); }

NbdDisk* NbdDisk::Of(const pc::Disk* disk) {
  for (NbdDisk* image : Existing())
    if (static_cast<const pc::Disk*>(image) == disk) return image;
  return nullptr;
}

NbdDisk::NbdDisk(const std::string& name, int fd, uint16_t size, Connection connection,
                 const ImageMetadata& metadata)
    : FileDisk(name, fd, connection.bytes / size, size), metadata_(metadata), connection_(std::move(connection)) {
  Existing().push_back(this);
}

NbdDisk::~NbdDisk() {
  std::string note, ignored;
  Finish(std::nullopt, note, ignored);
  std::erase(Existing(), this);
}

void NbdDisk::Close(Connection& connection) {
  connection.link.reset();  // the goodbye and the socket's end end the connection for the server
}

bool NbdDisk::Serve(const std::string& path, const ImageMetadata& metadata, bool writable,
                    Connection& out, std::string& error) {
  out.server = QemuNbdServer::Start(path, FormatName(metadata.format), writable, error);
  if (!out.server) return false;
  const int socket = out.server->Connect(error);
  if (socket < 0) {
    out.server.reset();
    return false;
  }
  std::string why;
  out.link = NbdClient::Handshake(socket, kConnectDeadlineMs, kCommandDeadlineMs, why);
  if (out.link) {
    out.bytes = out.link->Size();
    return true;
  }
  // The server ended (or never answered): its own first line says why.
  std::string serverWhy;
  out.server->Stop(serverWhy);
  out.server.reset();
  error = serverWhy.empty() ? why : serverWhy;
  return false;
}

bool NbdDisk::MakeMediumWritable() {
  const std::string& name = Path();
  if (metadataRefused_) return false;
  if (!connection_.server) {
    // An export of another server: its own flags say whether it takes writes.
    if (!connection_.link) return false;
    if (connection_.link->ReadOnly()) {
      HostDiagnostic("'" + name + "' is exported read-only; not written");
      return false;
    }
    return true;
  }
  // A damaged image is never written.
  std::string damage;
  if (metadata_.format == ImageFormat::Vmdk && !CheckImage(name, FormatName(metadata_.format), damage)) {
    HostDiagnostic("'" + name + "' is damaged (" + damage + "); not written");
    return false;
  }
  if (!AwaitCheck(damage)) {
    HostDiagnostic(damage + "; not written");
    return false;
  }
  const int fd = OpenImageLocked(name, device_, inode_);
  if (fd < 0) return false;
  // The read-only server gives way to a writable one; qemu's image lock refuses it while
  // another qemu process has the image open.
  Close(connection_);
  std::string ignored, error;
  connection_.server->Stop(ignored);
  const uint64_t bytes = connection_.bytes;
  connection_ = Connection{};
  Connection writable;
  const bool served = Serve(name, metadata_, true, writable, error);
  if (served && writable.bytes == bytes) {
    connection_ = std::move(writable);
    lockFd_ = fd;
    return true;
  }
  // With no server of this run left, the image's QEMU locks are all another program's.
  const std::string conflict = served ? "" : QemuWriteConflict(TestQemuLocks(fd), name);
  close(fd);
  if (!conflict.empty())
    HostDiagnostic("'" + name + "' " + conflict + "; not written");
  else if (!served && error.find("lock") != std::string::npos)
    HostDiagnostic("'" + name + "' is in use by another program (" + WithLockHolders(error, name) + "); not written");
  else if (!served)
    HostDiagnostic("cannot open '" + name + "' for writing: " + error + "; not written");
  else
    HostDiagnostic("'" + name + "' changed its size since it was opened; not written");
  if (served) {
    Close(writable);
    writable.server->Stop(ignored);
  }
  // Reads go on through a read-only server again.
  std::string again;
  if (!Serve(name, metadata_, false, connection_, again)) HostDiagnostic("cannot open '" + name + "' again: " + again);
  return false;
}

bool NbdDisk::Transfer(bool write, uint64_t offset, size_t length, uint8_t* buffer, std::string& why) {
  NbdLink* link = connection_.link.get();
  if (link == nullptr) {
    why = "the connection has ended";
    return false;
  }
  if (!write) return link->Read(offset, buffer, length, why);
  if (!link->Write(offset, buffer, length, why)) return false;
  return !link->CanFlush() || link->Flush(why);
}

bool NbdDisk::ReadMedium(uint64_t offset, uint8_t* out, size_t length) {
  std::string why;
  if (Transfer(false, offset, length, out, why)) return true;
  if (!readFailureShown_) HostDiagnostic("reading '" + Path() + "' failed: " + why);
  readFailureShown_ = true;
  errno = EIO;
  return false;
}

bool NbdDisk::WriteMedium(uint64_t offset, const uint8_t* in, size_t length, std::string& why) {
  return Transfer(true, offset, length, const_cast<uint8_t*>(in), why);
}

namespace {

NbdDisk::MetadataObserver& Observer() {
  static NbdDisk::MetadataObserver observer;
  return observer;
}

// Plans the metadata writes for the image open at fd.
bool PlanFor(int fd, ImageFormat format, const uint8_t* sector0, std::pair<uint16_t, uint16_t> target,
             uint64_t diskSectors, std::vector<MetadataWrite>& writes, MetadataGeometry& geometry,
             std::string& error) {
  struct stat st {};
  const ByteReader read = [fd](uint64_t offset, uint8_t* out, size_t length) {
    return ReadFully(fd, out, length, offset);
  };
  ImageMetadata now;
  std::string why;
  if (fd < 0 || fstat(fd, &st) != 0 || !ProbeImage(read, uint64_t(st.st_size), now, why) || now.format != format) {
    error = "its metadata cannot be read again" + (why.empty() ? std::string() : ": " + why);
    return false;
  }
  if (!PlanGeometryWrites(now, read, target.first, target.second, diskSectors, PartitionsEnd(sector0), writes, error))
    return false;
  geometry = TargetGeometry(now, target.first, target.second, diskSectors);
  return true;
}

}  // namespace

void NbdDisk::SetMetadataObserver(MetadataObserver observer) { Observer() = std::move(observer); }

bool NbdDisk::PlanMetadata(const uint8_t* sector0, std::pair<uint16_t, uint16_t> target,
                           std::vector<MetadataWrite>& writes, MetadataGeometry& geometry,
                           std::string& error) const {
  writes.clear();
  if (metadata_.format == ImageFormat::Raw || BytesPerSector() < 512) return true;  // an NBD export
  const int fd = open(Path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open it: " + std::string(std::strerror(errno));
    return false;
  }
  const bool ok = PlanFor(fd, metadata_.format, sector0, target, TotalSectors() * BytesPerSector() / 512, writes,
                          geometry, error);
  close(fd);
  return ok;
}

namespace {
ChangeTargetQuery changeTarget;
}  // namespace

void NbdDisk::SetChangeTargetQuery(ChangeTargetQuery query) { changeTarget = std::move(query); }

bool NbdDisk::MetadataCanFollow(const uint8_t* sector0) {
  const std::optional<ChangeTarget> target = changeTarget ? changeTarget() : std::nullopt;
  if (!target) return true;
  std::vector<MetadataWrite> writes;
  MetadataGeometry geometry;
  std::string why;
  if (PlanMetadata(sector0, *target, writes, geometry, why)) return true;
  HostDiagnostic("the metadata geometry of '" + Path() + "' could not follow the change (" + why + "); not written");
  return false;
}

bool NbdDisk::AcceptsFirstWrite(uint64_t lba, const uint8_t* in) {
  metadataRefused_ = lba == 0 && !MetadataCanFollow(in);
  return !metadataRefused_;
}

bool NbdDisk::ProbeWritable() {
  if (!connection_.server) {
    if (!connection_.link) return false;
    if (connection_.link->ReadOnly()) {
      HostDiagnostic("'" + Path() + "' is exported read-only; not written");
      return false;
    }
    return true;
  }
  // The image file's own lock, as the writable server's start would take it, and QEMU's locks
  // of other programs (this run's read-only server holds some itself), as it would test them.
  if (!ProbeImageLocked(Path(), device_, inode_)) return false;
  const int fd = open(Path().c_str(), O_RDONLY | O_CLOEXEC);
  const std::string why = fd >= 0 ? QemuWriteConflict(TestOthersQemuLocks(fd), Path()) : "";
  if (fd >= 0) close(fd);
  if (why.empty()) return true;
  HostDiagnostic("'" + Path() + "' " + why + "; not written");
  return false;
}

pc::DiskOutcome NbdDisk::Write(uint64_t lba, uint32_t count, const uint8_t* in) {
  const pc::DiskOutcome outcome = FileDisk::Write(lba, count, in);
  // Sector 0 as the change left it, written or already there.
  if (!outcome.carry && lba == 0) sector0_.assign(in, in + BytesPerSector());
  return outcome;
}

bool NbdDisk::Finish(std::optional<std::pair<uint16_t, uint16_t>> target, std::string& note,
                     std::string& error) {
  const std::string& name = Path();
  const bool wrote = !Written().empty();
  Close(connection_);
  bool ok = true;
  if (connection_.server) {
    std::string why;
    if (!connection_.server->Stop(why) && wrote) {
      error = "qemu-nbd ended with an error after writing '" + name + "': " + why;
      ok = false;
    }
    connection_.server.reset();
  }
  const int fd = lockFd_;
  lockFd_ = -1;
  if (fd < 0) return ok;
  std::vector<MetadataWrite> writes;
  std::string why;
  if (ok && target && sector0_.size() >= 512) {
    // The geometry the change wrote to the table, now also in the image's own metadata.
    MetadataGeometry geometry;
    if (!PlanFor(fd, metadata_.format, sector0_.data(), *target, TotalSectors() * BytesPerSector() / 512, writes,
                 geometry, why)) {
      error = "the metadata geometry of '" + name + "' is not written: " + why;
      ok = false;
    } else if (!writes.empty()) {
      note = "'" + name + "': " + FormatName(metadata_.format) + " metadata geometry set to " +
             std::to_string(geometry.cylinders) + "/" + std::to_string(geometry.heads) + "/" +
             std::to_string(geometry.sectors);
    }
  }
  if (ok && !writes.empty() && Observer() && !Observer()(*this, writes, why)) {
    error = "the metadata of '" + name + "' is not written: " + why;
    note.clear();
    ok = false;
  }
  if (ok && !writes.empty() && !ApplyMetadataWrites(fd, writes, why)) {
    error = "'" + name + "': " + why;
    note.clear();
    ok = false;
  }
  close(fd);
  return ok;
}

}  // namespace host
