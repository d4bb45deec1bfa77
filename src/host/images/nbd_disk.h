// A disk reached over NBD with libnbd: an emulator image file (qcow2, VHD, VHDX, VMDK, VDI)
// served by a qemu-nbd that this run starts, or an export that an NBD server already serves
// (nbd://HOST/EXPORT, nbd+unix:///EXPORT?socket=PATH). The write path is the file-backed
// disks' own; the medium is the export. An image is served read-only until the first write,
// which restarts its server writable under an exclusive flock of the file (qemu's own image
// lock refuses an image another qemu process has open). Every write is flushed before it
// returns. Every call has a deadline, so a server that stops answering fails the call
// instead of hanging the run.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/disks/change_target.h"
#include "host/disks/file_disk.h"
#include "host/images/image_metadata.h"
#include "host/images/qemu_nbd.h"

struct nbd_handle;

namespace host {

class NbdDisk : public FileDisk {
 public:
  // An image file whose metadata ProbeImage has read (any format but raw).
  static std::unique_ptr<NbdDisk> OpenImage(const std::string& path, const ImageMetadata& metadata,
                                            uint16_t bytesPerSector, std::string& error);
  // An export named by an NBD URI.
  static std::unique_ptr<NbdDisk> OpenUri(const std::string& uri, uint16_t bytesPerSector,
                                          std::string& error);
  ~NbdDisk() override;

  pc::DiskOutcome Write(uint64_t lba, uint32_t count, const uint8_t* in) override;

  // The image's metadata; format Raw for an NBD URI.
  const ImageMetadata& Metadata() const { return metadata_; }

  // Ends the connection and the server. When sector 0 has been rewritten during the run and
  // a target heads x sectors is given, then sets the image's metadata geometry to it
  // (flushed, after every sector), with a line for note. False with a reason when the server
  // ended with an error after writes, or the metadata could not be written (nothing of it
  // is then written).
  bool Finish(std::optional<std::pair<uint16_t, uint16_t>> target, std::string& note, std::string& error);

  // The metadata writes that a change leaving sector0 as given, to heads x sectors, makes
  // (for a dry run, which writes nothing), and the geometry they record. Empty for an NBD
  // export and for a format without geometry. False with error when the change could not
  // be followed.
  bool PlanMetadata(const uint8_t* sector0, std::pair<uint16_t, uint16_t> target,
                    std::vector<MetadataWrite>& writes, MetadataGeometry& geometry, std::string& error) const;
  // Sees every list of metadata writes before Finish applies it (a backup keeps the bytes
  // before); false with why stops them, and nothing of them is written.
  using MetadataObserver =
      std::function<bool(const NbdDisk& disk, const std::vector<MetadataWrite>& writes, std::string& why)>;
  static void SetMetadataObserver(MetadataObserver observer);
  // How the first write learns the geometry of the run's change, to check before it that
  // the metadata can follow (main hands it down; without it nothing is checked).
  static void SetChangeTargetQuery(ChangeTargetQuery query);

 protected:
  int OpenForWriting() override { return -1; }  // the medium is the export, not a descriptor
  bool ReadMedium(uint64_t offset, uint8_t* out, size_t length) override;
  bool WriteMedium(uint64_t offset, const uint8_t* in, size_t length, std::string& why) override;
  bool MakeMediumWritable() override;
  bool ProbeWritable() override;
  // The metadata is checked before the first sector is written, so that a change it cannot
  // follow writes nothing at all.
  bool AcceptsFirstWrite(uint64_t lba, const uint8_t* in) override;

 private:
  struct Connection {
    nbd_handle* handle = nullptr;
    std::unique_ptr<QemuNbdServer> server;
    uint64_t bytes = 0;
  };
  // Connects over socket (when >= 0) or to uri, with handle (made here when null); closes the
  // socket and the handle on failure.
  static bool Connect(int socket, const std::string& uri, Connection& out, std::string& error,
                      nbd_handle* handle = nullptr);
  // Starts a server for the image and connects to it; meanwhile (when given) runs while the
  // server starts, and its failure (with error) ends the server unused.
  static bool Serve(const std::string& path, const ImageMetadata& metadata, bool writable,
                    Connection& out, std::string& error,
                    const std::function<bool(std::string& error)>& meanwhile = nullptr);
  static void Close(Connection& connection);

  NbdDisk(const std::string& name, int fd, uint16_t size, Connection connection, const ImageMetadata& metadata);
  // Whether the metadata geometry can be set for the change that writes sector0; a
  // `pivlorn:` line says why not.
  bool MetadataCanFollow(const uint8_t* sector0);
  bool Transfer(bool write, uint64_t offset, size_t length, uint8_t* buffer, std::string& why);

  ImageMetadata metadata_;
  Connection connection_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  int lockFd_ = -1;  // the image, open read-write under flock, from the first write on
  bool metadataRefused_ = false;
  bool readFailureShown_ = false;
  std::vector<uint8_t> sector0_;  // sector 0 as last written
};

}  // namespace host
