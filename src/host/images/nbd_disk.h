// A disk reached over NBD: an emulator image file (qcow2, VHD, VHDX, VMDK, VDI) served by a
// qemu-nbd that this run starts, through the run's own client (images/nbd_client), or an
// export that an NBD server already serves (nbd://HOST/EXPORT, nbd+unix:///EXPORT?socket=
// PATH), through libnbd where the build has it (images/libnbd_link). The write path is the
// file-backed disks' own; the medium is the export. An image is served read-only until the
// first write, which restarts its server writable under an exclusive flock of the file
// (qemu's own image lock refuses an image another qemu process has open); the check of the
// sectors served before that write reads them through the new server. Every write is
// flushed before it returns. Every call has a deadline, so a server that stops answering
// fails the call instead of hanging the run.
#pragma once
#include <sys/stat.h>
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
#include "host/images/nbd_link.h"
#include "host/images/qemu_img.h"
#include "host/images/qemu_nbd.h"

namespace host {

class NbdDisk : public FileDisk {
 public:
  // An image file whose metadata ProbeImage has read (any format but raw), open for reading
  // at fd (whose fstat gave st; the disk owns it, or closes it when it returns null).
  static std::unique_ptr<NbdDisk> OpenImage(const std::string& path, int fd, const struct stat& st,
                                            const ImageMetadata& metadata, uint16_t bytesPerSector,
                                            std::string& error);
  // An export named by an NBD URI (only in the build with libnbd).
  static std::unique_ptr<NbdDisk> OpenUri(const std::string& uri, uint16_t bytesPerSector,
                                          std::string& error);
  ~NbdDisk() override;
  // Every NbdDisk that exists, in the order made (the drives' order); the one that disk is
  // (not a layer over it), or null. Cheaper than a dynamic_cast, for a run with no image.
  static const std::vector<NbdDisk*>& All();
  static NbdDisk* Of(const pc::Disk* disk);

  pc::DiskOutcome Write(uint64_t lba, uint32_t count, const uint8_t* in) override;

  // The image's metadata; format Raw for an NBD URI.
  const ImageMetadata& Metadata() const { return metadata_; }

  // The verdict of the image's check (qemu-img check), which runs beside the server's start
  // and whatever the run does until this is asked: before the run shows anything. False with
  // error ("cannot open 'PATH' (FORMAT image): why") for a damaged image. A VMDK is checked
  // only before its first write: its check reads every grain table, in time proportional to
  // its size.
  bool AwaitCheck(std::string& error);
  // Whether the images opened from here on are checked beside their server's start (a run
  // that only lists the disks does without: it reads sector 0 at most).
  static void SetChecks(bool on);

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
    std::unique_ptr<NbdLink> link;
    std::unique_ptr<QemuNbdServer> server;
    uint64_t bytes = 0;
  };
  // Starts a server for the image and connects to it.
  static bool Serve(const std::string& path, const ImageMetadata& metadata, bool writable,
                    Connection& out, std::string& error);
  static void Close(Connection& connection);

  NbdDisk(const std::string& name, int fd, uint16_t size, Connection connection, const ImageMetadata& metadata);
  // Whether the metadata geometry can be set for the change that writes sector0; a
  // `pivlorn:` line says why not.
  bool MetadataCanFollow(const uint8_t* sector0);
  bool Transfer(bool write, uint64_t offset, size_t length, uint8_t* buffer, std::string& why);

  ImageMetadata metadata_;
  Connection connection_;
  std::unique_ptr<ImageCheck> check_;  // running, until its verdict is taken
  dev_t device_ = 0;
  ino_t inode_ = 0;
  int lockFd_ = -1;  // the image, open read-write under flock, from the first write on
  bool metadataRefused_ = false;
  bool readFailureShown_ = false;
  std::vector<uint8_t> sector0_;  // sector 0 as last written
};

}  // namespace host
