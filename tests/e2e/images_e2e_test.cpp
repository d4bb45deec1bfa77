/*
 * Builds small disk images with VHD metadata and runs the pivlorn binary on them, checking which
 * geometry it reports, which images it refuses and what a change leaves in the file. DiskData
 * makes the sectors, Footer the metadata, and FixedVhd joins the two. The footer says 30/4/17
 * while the partition table leads to 2/32/32, so a report shows which source it came from. Tests
 * that need a working qemu-nbd skip when CanServeImages is false. Failures are staged with shell
 * scripts from FakeServer, which RunPivlornWith puts in the real server's place through an
 * environment variable.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/images/image_metadata.h"
#include "host/images/qemu_nbd.h"
#include "support/machine_fixture.h"
#include "support/run_binary.h"

#if PIVLORN_HAVE_JSON
#include <nlohmann/json.hpp>
#endif

namespace {

// Why a test of emulator images skips: what the build or the machine lacks.
const char kNeedsNbdBuild[] =
    "needs the build with the NBD client (Debian packages libnbd-dev pkg-config, then build again)";
// For tests that serve an image for real; those that replace the server need only the build named
// in the message above.
const char kNeedsImages[] =
    "needs the build with the NBD client and qemu-nbd (Debian packages libnbd-dev pkg-config, "
    "qemu-utils)";

using testsupport::TempImage;
using Bytes = std::vector<uint8_t>;

testsupport::BinaryResult RunPivlorn(const std::vector<std::string>& arguments) {
  return testsupport::RunProgram(PIVLORN_BINARY, arguments);
}

// Runs pivlorn with one more variable in its environment.
testsupport::BinaryResult RunPivlornWith(const std::string& variable, const std::vector<std::string>& arguments) {
  // The env program takes NAME=value words first and then the command, so the variable reaches
  // this one child and the test's own environment stays as it was.
  std::vector<std::string> words{variable, PIVLORN_BINARY};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return testsupport::RunProgram("/usr/bin/env", words);
}

// Both halves are needed: a build with the client, and a server found on this machine. An empty
// path means that none was found.
bool CanServeImages() {
#ifdef PIVLORN_HAVE_NBD
  return !host::FindQemuNbd().empty();
#else
  return false;
#endif
}

void PutBe(Bytes& b, size_t at, uint64_t value, int width) {
  // Writes the most significant byte first, the byte order of VHD fields. For example, value 30
  // with width 2 gives 00 1E. The bytes must already exist in the buffer, and width may be at most
  // 8.
  for (int i = 0; i < width; ++i) b[at + size_t(i)] = uint8_t(value >> (8 * (width - 1 - i)));
}

// 2048 sectors: one FAT16 entry whose end head 31 and end sector 32 give the table's
// geometry (32 x 32; its start sector field 0 leaves no triples to solve).
Bytes DiskData() {
  // Everything after the table stays zero, including the partition's first sector, so a change
  // finds no boot sector to patch. The entry covers sectors 32 to 1931 and so lies within the
  // disk.
  Bytes data(2048 * 512, 0);
  const Bytes mbr = testsupport::MbrImage(
      {{0, 0, 0x0000, 0x06, 31, uint16_t((1 << 8) | 32), 32, 1900}});
  std::memcpy(data.data(), mbr.data(), mbr.size());
  return data;
}

// A fixed VHD footer for data of the given size, geometry 30/4/17, created by "qem2" (sized
// by its current size field) unless another creator is named.
Bytes Footer(uint64_t bytes, bool breakChecksum = false, const char* creator = "qem2") {
  // The geometry 30 x 4 x 17 comes to 2040 sectors, 8 fewer than the 2048 of the data. That gap
  // separates a disk sized by its geometry from one sized by its size field.
  Bytes f(512, 0);
  std::memcpy(f.data(), "conectix", 8);
  PutBe(f, 8, 2, 4);
  PutBe(f, 12, 0x00010000, 4);
  // All ones means that no further header follows, as in a fixed image; the truncated dynamic
  // image below replaces it with a real offset.
  PutBe(f, 16, ~uint64_t(0), 8);
  std::memcpy(f.data() + 28, creator, 4);
  PutBe(f, 40, bytes, 8);
  PutBe(f, 48, bytes, 8);
  PutBe(f, 56, 30, 2);
  f[58] = 4;
  f[59] = 17;
  PutBe(f, 60, 2, 4);
  // The checksum goes in last because it covers the fields set above. Flipping its lowest bit
  // spoils it and leaves every other field valid.
  PutBe(f, 64, host::VhdChecksum(f.data()) ^ (breakChecksum ? 1u : 0u), 4);
  return f;
}

Bytes FixedVhd(bool breakChecksum = false, const char* creator = "qem2") {
  // A fixed VHD is the plain disk with the footer as an extra last sector: 1048576 + 512 = 1049088
  // bytes. The disk's own sectors keep their offsets, so the same data can be compared with a raw
  // file.
  Bytes image = DiskData();
  const Bytes footer = Footer(image.size(), breakChecksum, creator);
  image.insert(image.end(), footer.begin(), footer.end());
  return image;
}

// Pairs options for the VHD with options for the raw file that holds the same sectors.
struct SourceCase {
  std::vector<std::string> imageOptions;
  std::vector<std::string> rawOptions;  // what gives the same report on the raw disk
};

// Compares two runs instead of a stored report: the VHD with a chosen source must print the same
// as the raw disk with that geometry spelled out.
TEST(EmulatorImages, TheGeometryComesFromTheChosenSource) {
  if (!CanServeImages()) GTEST_SKIP() << kNeedsImages;
  TempImage vhd(0, "disk.vhd");
  vhd.Write(0, FixedVhd());
  const std::string raw = vhd.Folder() + "/disk.raw";
  {
    const Bytes data = DiskData();
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), long(data.size()));
  }
  // The sources give different answers for one disk. The table's 32 x 32 = 1024 sectors per
  // cylinder make 2 cylinders of 2048 sectors, and by size 16 x 63 = 1008 also make 2, with a
  // remainder dropped. The last case shows that an explicit --geometry wins over --geometry-from.
  const SourceCase cases[] = {
      {{}, {"--geometry", "80=30/4/17"}},  // a VHD's emulators report its footer's geometry
      {{"--geometry-from=metadata"}, {"--geometry", "80=30/4/17"}},
      {{"--geometry-from=table"}, {"--geometry", "80=2/32/32"}},
      {{"--geometry-from=size"}, {"--geometry", "80=2/16/63"}},
      {{"--geometry-from=size", "--geometry", "80=9/9/9"}, {"--geometry", "80=9/9/9"}},
  };
  for (const SourceCase& c : cases) {
    std::vector<std::string> imageArgs{"--disk", vhd.Path(), "/s"}, rawArgs{"--disk", raw, "/s"};
    // The options go in front and the disk stays behind them, so they must apply to a drive named
    // later on the line.
    imageArgs.insert(imageArgs.begin(), c.imageOptions.begin(), c.imageOptions.end());
    rawArgs.insert(rawArgs.begin(), c.rawOptions.begin(), c.rawOptions.end());
    const auto image = RunPivlorn(imageArgs), reference = RunPivlorn(rawArgs);
    EXPECT_EQ(image.exitCode, 0) << image.err;
    EXPECT_EQ(image.out, reference.out) << imageArgs[0];
    EXPECT_EQ(image.err, reference.err);
  }
  // The raw table's own default is the table.
  EXPECT_EQ(RunPivlorn({"--disk", raw, "/s"}).out, RunPivlorn({"--disk", raw, "--geometry", "80=2/32/32", "/s"}).out);
}

TEST(EmulatorImages, TheCheckAndTheJsonShowTheImageGeometry) {
  if (!CanServeImages()) GTEST_SKIP() << kNeedsImages;
  TempImage vhd(0, "disk.vhd");
  vhd.Write(0, FixedVhd());
  // The BIOS from the table (32 x 32): the footer's 4 x 17 disagrees with it.
  const auto check = RunPivlorn({"--disk", vhd.Path(), "--geometry-from=table", "--check"});
  // A disagreement ends the check with 1, which is neither success nor the 2 of a refused command
  // line.
  EXPECT_EQ(check.exitCode, 1) << check.err;
  // Joins both streams so that a failure shows the whole run; the table row and the disagreement
  // lines are then searched in the one text.
  const std::string text = check.out + check.err;
  EXPECT_NE(text.find("image metadata (VHD footer)                    4      17         -  C/H/S 30/4/17"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("pivlorn: drive 80h: image metadata (VHD footer): 4 heads, the BIOS 32\n"), std::string::npos);
  EXPECT_NE(text.find("pivlorn: drive 80h: image metadata (VHD footer): 17 sectors per track, the BIOS 32\n"),
            std::string::npos);
  // With the BIOS taken from the footer, the footer is not a disagreement of its own.
  const auto byFooter = RunPivlorn({"--disk", vhd.Path(), "--check"});
  EXPECT_EQ(byFooter.out.find("image metadata (VHD footer): "), std::string::npos) << byFooter.out;
  EXPECT_EQ(byFooter.err.find("image metadata (VHD footer): "), std::string::npos) << byFooter.err;
#if PIVLORN_HAVE_JSON
  const auto status = RunPivlorn({"--disk", vhd.Path(), "--json"});
  // Stops here on failure, because parsing something other than JSON in the next line would throw.
  ASSERT_EQ(status.exitCode, 0) << status.err;
  const auto drive = nlohmann::json::parse(status.out)["drives"][0];
  // The format carries qemu's name for VHD, which is also the one in the error messages of the
  // other tests.
  EXPECT_EQ(drive["format"], "vpc");
  EXPECT_EQ(drive["image_geometry"],
            (nlohmann::json{{"cylinders", 30}, {"heads", 4}, {"sectors", 17}, {"place", "VHD footer"}}));
  EXPECT_EQ(drive["bios_geometry"]["source"], "image metadata");
#endif
}

struct BadImage {
  const char* name;
  Bytes bytes;
  std::string error;  // after "pivlorn: cannot use 'PATH': "
};

// Does not skip: these images are refused for what their own bytes say, so the same result is
// expected without a server or the NBD client.
TEST(EmulatorImages, BadImagesEndTheRunWithExitCode2) {
  Bytes truncatedDynamic = Footer(2048 * 512);
  // Turns the fixed footer into that of a dynamic image: type 3, with its header at offset 512.
  // The checksum must be computed again after these edits, or the image could be refused for that
  // instead.
  PutBe(truncatedDynamic, 16, 512, 8);
  PutBe(truncatedDynamic, 60, 3, 4);
  PutBe(truncatedDynamic, 64, host::VhdChecksum(truncatedDynamic.data()), 4);
  // Grows the image to four sectors of which the last is zeros. The footer copy at the start is
  // there, but the one a complete file has at its end is not.
  truncatedDynamic.resize(2048, 0);
  std::memcpy(truncatedDynamic.data() + 512, "cxsparse", 8);
  const std::string vmdk = "# Disk DescriptorFile\nversion=1\ncreateType=\"customSparse\"\nRW 100 SPARSE \"x\"\n";
  const BadImage cases[] = {
      {"wrong checksum", FixedVhd(true), "its VHD footer has a wrong checksum"},
      {"dynamic VHD without its end", truncatedDynamic, "it is truncated: the VHD footer is missing at its end"},
      {"unknown VMDK variant", Bytes(vmdk.begin(), vmdk.end()), "its VMDK variant 'customSparse' is unknown"},
  };
  for (const BadImage& c : cases) {
    TempImage image(0, "bad.img");
    image.Write(0, c.bytes);
    const auto result = RunPivlorn({"--disk", image.Path(), "/s"});
    EXPECT_EQ(result.exitCode, 2) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(result.err, "pivlorn: cannot use '" + image.Path() + "': " + c.error + "\n") << c.name;
  }
}

// A stand-in for qemu-nbd: a shell script in the image's folder.
std::string FakeServer(const TempImage& image, const std::string& body) {
  const std::string path = image.Folder() + "/fake-qemu-nbd";
  // The stream is a temporary, closed at the end of this statement. The script must be complete
  // and closed before it runs, since Linux refuses to execute a file that is still open for
  // writing.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  chmod(path.c_str(), 0755);
  return path;
}

TEST(EmulatorImages, AMissingOrFailingServerIsAClearError) {
#ifndef PIVLORN_HAVE_NBD
  GTEST_SKIP() << kNeedsNbdBuild;
#endif
  TempImage vhd(0, "disk.vhd");
  vhd.Write(0, FixedVhd());
  const std::string prefix = "pivlorn: cannot open '" + vhd.Path() + "' (vpc image): ";

  // The variable names a file that does not exist, so the result is the same whether or not the
  // machine has qemu-nbd.
  auto result = RunPivlornWith("PIVLORN_QEMU_NBD=" + vhd.Folder() + "/none", {"--disk", vhd.Path(), "/s"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.err, prefix + "qemu-nbd is not installed (Debian package qemu-utils)\n");

  const std::string dying = FakeServer(vhd, "echo 'qemu-nbd: Failed to blk_new_open: simulated' >&2; exit 1");
  result = RunPivlornWith("PIVLORN_QEMU_NBD=" + dying, {"--disk", vhd.Path(), "/s"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, prefix + "Failed to blk_new_open: simulated\n");

  const auto uri = RunPivlorn({"--disk", "nbd+unix:///?socket=" + vhd.Folder() + "/no.sock", "/s"});
  EXPECT_EQ(uri.exitCode, 2);
  // Only the beginning is compared, because the reason after it is not this test's to fix.
  EXPECT_EQ(uri.err.rfind("pivlorn: cannot attach 'nbd+unix:///?socket=" + vhd.Folder() + "/no.sock': ", 0), 0u)
      << uri.err;
}

// pivlorn hands runs that need the NBD client to pivlorn-nbd, next to it or in
// ../libexec/pivlorn/; a pivlorn copied without it says where it looked, and reads no further.
TEST(EmulatorImages, WithoutItsNbdBuildTheProgramSaysWhereItLooked) {
  const std::string binary = PIVLORN_BINARY;
  // Takes the folder with its trailing slash. Without any slash rfind returns npos, adding 1 wraps
  // to 0, and the name is left relative to the current folder.
  const std::string companion = binary.substr(0, binary.rfind('/') + 1) + "pivlorn-nbd";
  if (access(companion.c_str(), X_OK) != 0)
    GTEST_SKIP() << "this build is one program, without pivlorn-nbd (the sanitizer build links libnbd "
                    "itself; elsewhere: Debian packages libnbd-dev pkg-config, then build again)";
  TempImage vhd(0, "disk.vhd");
  vhd.Write(0, FixedVhd());
  // The copy goes into the image's folder, which has no companion program, so both places named in
  // the message are looked up from there.
  const std::string copy = vhd.Folder() + "/pivlorn";
  {
    // The block closes the input, and the output closes with its own statement, so the copy is
    // whole and no longer open for writing when it is run.
    std::ifstream in(binary, std::ios::binary);
    std::ofstream(copy, std::ios::binary) << in.rdbuf();
  }
  chmod(copy.c_str(), 0755);
  const std::string looked =
      "the NBD client is in pivlorn-nbd, which is not there (looked for " + vhd.Folder() + "/pivlorn-nbd, " +
      vhd.Folder() + "/../libexec/pivlorn/pivlorn-nbd)";

  auto result = testsupport::RunProgram(copy, {"--disk", vhd.Path(), "/s"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "pivlorn: cannot open '" + vhd.Path() + "': it is a vpc image, and " + looked + "\n");

  const std::string uri = "nbd+unix:///?socket=" + vhd.Folder() + "/no.sock";
  result = testsupport::RunProgram(copy, {"--disk", uri, "/s"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.err, "pivlorn: cannot attach '" + uri + "': " + looked + "\n");
  // A run that stops for want of its client must not have touched the image either.
  EXPECT_EQ(vhd.ReadAll(), FixedVhd());
}

TEST(EmulatorImages, AChangeTheFooterCannotFollowWritesNothing) {
  if (!CanServeImages()) GTEST_SKIP() << kNeedsImages;
  // Sized by its geometry: one cylinder of 255 x 63 is larger than its 2048 sectors.
  TempImage vhd(0, "disk.vhd");
  // The creator "qemu" selects sizing by geometry, so this disk counts as 30 x 4 x 17 = 2040
  // sectors, and a footer of 1/255/63 would claim 16065.
  const Bytes original = FixedVhd(false, "qemu");
  vhd.Write(0, original);
  const auto result = RunPivlorn({"--disk", vhd.Path(), "--keys", "down enter enter y y"});
  EXPECT_NE(result.err.find("pivlorn: the metadata geometry of '" + vhd.Path() +
                            "' could not follow the change (its disk size follows the VHD geometry, and "
                            "1/255/63 (16065 sectors) would be larger than the disk (2040 sectors)); not written\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("wrote sectors"), std::string::npos) << result.err;
  EXPECT_EQ(vhd.ReadAll(), original);
  // The dry run refuses it as well, with the same lines and exit code.
  const auto preview = RunPivlorn({"--dry-run", "--disk", vhd.Path(), "--keys", "down enter enter y y"});
  EXPECT_EQ(preview.exitCode, result.exitCode);
  EXPECT_EQ(preview.out, result.out);
  EXPECT_EQ(preview.err, result.err);
  // The same disk sized by its footer's size field takes the change, footer included.
  TempImage sized(0, "disk.vhd");
  sized.Write(0, FixedVhd());
  const auto changed = RunPivlorn({"--disk", sized.Path(), "--keys", "down enter enter y y"});
  EXPECT_EQ(changed.exitCode, 255) << changed.err;  // sector 0 rewritten; no boot sector to patch
  EXPECT_NE(changed.err.find("pivlorn: '" + sized.Path() + "': vpc metadata geometry set to 1/255/63\n"),
            std::string::npos)
      << changed.err;
  const Bytes after = sized.ReadAll();
  // The change must rewrite the footer in place; a file that grew or shrank would put the offsets
  // below in the wrong sector.
  ASSERT_EQ(after.size(), original.size());
  // The footer is the last 512 bytes, with heads at 58 and sectors per track at 59, the places
  // Footer fills with 4 and 17.
  EXPECT_EQ(after[after.size() - 512 + 58], 255);
  EXPECT_EQ(after[after.size() - 512 + 59], 63);
}

// One way for the server to fail at the moment of writing, with the message and exit code that
// must follow.
struct FailingServer {
  const char* name;
  std::string writable;  // what the stand-in does when started for writing
  std::string line;      // after "pivlorn: "; PATH for the image
  int exitCode;
};

TEST(EmulatorImages, AServerThatCannotWriteLeavesTheImageAsItWas) {
  if (!CanServeImages()) GTEST_SKIP() << kNeedsImages;
  const std::string real = host::FindQemuNbd();
  // The second script takes its last argument, the image options, and uses sed to slip a blkdebug
  // layer in front of the file, which answers each write with errno 5, the "Input/output error" of
  // the expected line. It keeps only the socket argument and starts the real server with the
  // altered options. The exit codes differ: 3 when writing never began, 0x20 when a write failed.
  const FailingServer cases[] = {
      {"refuses to start", "echo 'qemu-nbd: simulated failure' >&2; exit 1",
       "cannot open 'PATH' for writing: simulated failure; not written", 3},
      // The same image behind a block layer that fails every write.
      {"fails the writes",
       "last=$(eval echo \\${$#})\n"
       "opts=$(printf '%s' \"$last\" | sed 's/file.driver=file,file.filename=/file.driver=blkdebug,"
       "file.inject-error.0.event=pwritev,file.inject-error.0.errno=5,file.image.driver=file,"
       "file.image.filename=/')\n"
       "socket=$(printf '%s\\n' \"$@\" | grep -e '^--socket=')\n"
       "exec " + real + " --image-opts --shared=1 \"$socket\" \"$opts\"",
       "writing 'PATH' failed: nbd_aio_command_completed: write: command failed: Input/output error", 0x20},
  };
  // The script handles both starts of the server. If --read-only is among its arguments, exec
  // replaces the shell with the real server and the rest is never reached; otherwise the case's
  // own commands run. The spaces around $* let the pattern match a whole word at either end.
  // Reading thus works normally, and the failure comes only once the user's change is to be
  // written.
  for (const FailingServer& c : cases) {
    TempImage vhd(0, "disk.vhd");
    const Bytes original = FixedVhd();
    vhd.Write(0, original);
    // Serves read-only as asked.
    const std::string server =
        FakeServer(vhd, "case \" $* \" in *' --read-only '*) exec " + real + " \"$@\";; esac\n" + c.writable);
    const auto result =
        RunPivlornWith("PIVLORN_QEMU_NBD=" + server, {"--disk", vhd.Path(), "--keys", "down enter enter y y"});
    std::string line = "pivlorn: " + c.line + "\n";
    // Fills in the path at run time, because each case gets a new temporary image; only the first
    // PATH is replaced, so a line must hold exactly one.
    line.replace(line.find("PATH"), 4, vhd.Path());
    EXPECT_NE(result.err.find(line), std::string::npos) << c.name << ": " << result.err;
    EXPECT_EQ(result.exitCode, c.exitCode) << c.name;
    // Neither the program's success message nor the host's line about updated metadata may appear,
    // since the footer must not change when the sectors did not.
    EXPECT_EQ(result.err.find("Configured."), std::string::npos) << c.name;
    EXPECT_EQ(result.err.find("metadata geometry"), std::string::npos) << c.name;
    EXPECT_EQ(vhd.ReadAll(), original) << c.name;
  }
}

}  // namespace
