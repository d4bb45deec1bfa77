// A disk reached over NBD with libnbd: an emulator image file (qcow2, VHD, VHDX, VMDK, VDI)
// served by a qemu-nbd that this run starts, or an export that an NBD server already serves
// (nbd://HOST/EXPORT, nbd+unix:///EXPORT?socket=PATH). An image is served read-only until
// the first write, which restarts its server writable under an exclusive flock of the file
// (qemu's own image lock refuses an image another qemu process writes). Every write is
// flushed before it returns. Every call has a deadline, so a server that stops answering
// fails the call instead of hanging the run.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/image_metadata.h"
#include "host/qemu_nbd.h"
#include "pc/disk.h"

struct nbd_handle;

namespace host {

class NbdDisk : public pc::Disk {
 public:
  // An image file whose metadata ProbeImage has read (any format but raw).
  static std::unique_ptr<NbdDisk> OpenImage(const std::string& path, const ImageMetadata& metadata,
                                            uint16_t bytesPerSector, std::string& error);
  // An export named by an NBD URI.
  static std::unique_ptr<NbdDisk> OpenUri(const std::string& uri, uint16_t bytesPerSector,
                                          std::string& error);
  ~NbdDisk() override;

  uint64_t TotalSectors() const override { return total_; }
  uint16_t BytesPerSector() const override { return size_; }
  pc::DiskOutcome Read(uint64_t lba, uint32_t count, uint8_t* out) override;
  pc::DiskOutcome Write(uint64_t lba, uint32_t count, const uint8_t* in) override;

  const std::string& Name() const { return name_; }
  // The image's metadata; format Raw for an NBD URI.
  const ImageMetadata& Metadata() const { return metadata_; }

  // Ends the connection and the server. When sector 0 has been rewritten during the run and
  // a target heads x sectors is given, then sets the image's metadata geometry to it
  // (flushed, after every sector). False with a reason when the server ended with an error
  // after writes, or the metadata could not be written (nothing of it is then written).
  bool Finish(std::optional<std::pair<uint16_t, uint16_t>> target, std::string& error);

 private:
  NbdDisk() = default;
  bool Connect(int socket, const std::string& uri, std::string& error);
  void Disconnect();
  bool StartServer(bool writable, std::string& error);
  bool MakeWritable();
  // Whether the metadata geometry can be set for the change that writes sector0; a
  // `pivlorn:` line says why not.
  bool MetadataCanFollow(const uint8_t* sector0);
  bool Transfer(bool write, uint64_t offset, size_t length, uint8_t* buffer, std::string& error);

  std::string name_;  // path or URI
  ImageMetadata metadata_;
  nbd_handle* handle_ = nullptr;
  std::unique_ptr<QemuNbdServer> server_;
  uint64_t total_ = 0;
  uint16_t size_ = 512;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  int lockFd_ = -1;  // the image, open read-write under flock, from the first write on
  bool writable_ = false;
  bool refused_ = false;
  bool wrote_ = false;
  bool readFailureShown_ = false;
  std::vector<uint8_t> sector0_;  // sector 0 as last written
};

}  // namespace host
