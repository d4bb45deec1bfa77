// The legacy geometry that each family of PC BIOS (emulators and real firmware) reports for
// a disk, predicted from the disk's size, its sector 0 and the geometry its image file records,
// and the checks DOS needs to pass under a given geometry. Every function is pure and uses
// integer arithmetic only; each family's rule follows its firmware's own arithmetic, field
// widths and wrap-arounds included.
#pragma once
#include <cstdint>

namespace host::report {

struct Chs {
  uint32_t cylinders = 0;
  uint32_t heads = 0;
  uint32_t sectors = 0;
  bool operator==(const Chs&) const = default;
  bool Empty() const { return cylinders == 0 && heads == 0 && sectors == 0; }
};

// The image file a disk comes from: Other is a format that keeps no geometry and that only
// some emulators open (qcow2, VHDX).
enum class Container : uint8_t { Raw, Vhd, Vmdk, Vdi, Other };

// What a family may look at.
struct DiskInput {
  uint64_t totalSectors = 0;         // of 512 bytes
  const uint8_t* sector0 = nullptr;  // its 512 bytes, or null when it could not be read
  Container container = Container::Raw;
  Chs imagePchs;   // VHD footer CHS, VMDK ddb.geometry.*, VDI legacy geometry (0/0/0: none)
  Chs storedLchs;  // VMDK ddb.geometry.bios*, VDI LCHS (0/0/0: none)
};

// What one family reports. rule names where its geometry came from, translation the step
// that turned the physical geometry into the reported one ("" when the family has none);
// both are ids the manual documents. When known is false, rule says why the family can say
// nothing.
struct Prediction {
  bool known = false;
  Chs chs;                   // the geometry of CHS access (AH=02h/03h), cylinders as a count
  uint32_t maxCylinder = 0;  // AH=08h: the 10-bit maximum cylinder, reserved cylinders included
  Chs pchs;                  // the physical geometry it started from (0/0/0: none)
  bool tableRead = false;    // the family looks at the partition table
  int entry = -1;            // the table entry (0-3) whose values it took; -1 none
  const char* rule = "";
  const char* translation = "";
};

// The head count of LBA-assist (Phoenix) for a disk: 16, 32, 64, 128 or 255, the fewest that
// keep it within 1024 cylinders of 63 sectors (the size capped at 32 bits).
uint32_t LbaAssistHeads(uint64_t totalSectors);

// The translation an ATA BIOS applies to the drive's physical geometry.
enum class AtaTranslation : uint8_t { Auto, None, Lba, Large, Rechs };

// QEMU device properties (0/0/0: not given).
struct QemuParams {
  AtaTranslation translation = AtaTranslation::Auto;  // bios-chs-trans (IDE on -machine pc)
  Chs hostLchs;  // lcyls/lheads/lsecs: handed to SeaBIOS as the geometry to report
  Chs pchs;      // cyls/heads/secs: the drive's physical geometry
};

// QEMU -machine pc, IDE disk, with SeaBIOS.
Prediction PredictQemuPcIde(const DiskInput& disk, const QemuParams& params = {});
// QEMU with SeaBIOS, a disk on AHCI (-machine q35) or virtio-blk: SeaBIOS chooses the
// translation itself; bios-chs-trans does not reach it.
Prediction PredictQemuAhciVirtio(const DiskInput& disk, const QemuParams& params = {});

// bochsrc ata0-master: translation=, heads=, spt=, cylinders= (0: from the image size).
struct BochsParams {
  AtaTranslation translation = AtaTranslation::Auto;
  uint32_t heads = 16;
  uint32_t spt = 63;
  uint32_t cylinders = 0;
};
// Bochs with its own BIOS.
Prediction PredictBochs(const DiskInput& disk, const BochsParams& params = {});

struct DosboxParams {
  uint32_t reservedCylinders = 0;  // IMGMOUNT -reservecyl
  bool bootMount = true;           // -fs none (to boot the image): a failed detection falls back
  bool roundUpFallback = true;     // the fallback rounds cylinders up (releases since 2024-03)
};
// DOSBox-X, a raw image mounted by IMGMOUNT without -size.
Prediction PredictDosboxX(const DiskInput& disk, const DosboxParams& params = {});

// VirtualBox's BIOS, IDE or SATA disk: the image's stored geometry when it has one, else what
// a fresh image gets (and then keeps: VirtualBox writes it into the image).
Prediction PredictVirtualBox(const DiskInput& disk);

// A BIOS of a real machine; identify is the drive's IDENTIFY geometry (0/0/0: 16 heads,
// 63 sectors, the cylinders its size gives, at most 16383).
struct RealBiosParams {
  Chs identify;
  uint32_t reservedCylinders = 0;  // cylinders AH=08h keeps back below the last
};
Prediction PredictBiosLbaAssist(const DiskInput& disk, const RealBiosParams& params = {});
Prediction PredictBiosNormal(const DiskInput& disk, const RealBiosParams& params = {});
Prediction PredictBiosLarge(const DiskInput& disk, const RealBiosParams& params = {});

enum class XtideMode : uint8_t { Auto, Normal, Large, Lba };
struct XtideParams {
  XtideMode mode = XtideMode::Auto;
  Chs identify;                   // as for RealBiosParams
  bool driveLba = true;           // the drive supports LBA
  bool ebios = true;              // built with the INT 13h extensions (every build but Tiny)
  bool reserveDiagnostic = true;  // AH=08h keeps one cylinder back (the standard builds)
};
// XTIDE Universal BIOS.
Prediction PredictXtide(const DiskInput& disk, const XtideParams& params = {});

struct ScsiParams {
  bool extended = true;  // extended translation (255 x 63 from 1024 cylinders of 64 x 32 on)
};
// An Adaptec-style SCSI host adapter BIOS.
Prediction PredictScsi(const DiskInput& disk, const ScsiParams& params = {});

// The checks of one partition under a BIOS geometry. entry is its 16-byte table entry.

enum class StartCheck : uint8_t { Ok, WrongSector, NotAddressable };
// The entry's start CHS, read by the MBR code, names its first sector.
StartCheck CheckStartChs(const uint8_t* entry, const Chs& bios);

struct BootSectorCheck {
  bool headsMatch = false;
  bool sectorsMatch = false;
  bool hiddenMatch = false;
  bool Ok() const { return headsMatch && sectorsMatch && hiddenMatch; }
};
// The boot sector's heads and sectors per track equal the BIOS's, its hidden sectors the
// partition's start (expectedHidden: relative to its EBR for a logical partition).
BootSectorCheck CheckBootSector(uint32_t heads, uint32_t sectorsPerTrack, uint32_t hidden,
                                uint32_t expectedHidden, const Chs& bios);

enum class EndCheck : uint8_t { LbaType, Within, InReserved, Beyond };
// Whether a partition of a CHS-addressed type (01, 04, 05, 06, 0B) ends within the capacity
// AH=08h reports (InReserved: beyond it, but within the cylinders the BIOS still reads).
EndCheck CheckEndCapacity(const uint8_t* entry, const Chs& bios, uint32_t maxCylinder);

struct EndAlignment {
  bool aligned = false;        // the partition ends on the last sector of a cylinder
  uint32_t inferredHeads = 0;  // what a table reader takes from the end CHS
  uint32_t inferredSectors = 0;
};
EndAlignment CheckEndAlignment(const uint8_t* entry, const Chs& bios);

}  // namespace host::report
