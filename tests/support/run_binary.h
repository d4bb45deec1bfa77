// Runs the built pivlorn binary with arguments, standard input from /dev/null (no terminal),
// and captures the exact bytes of both streams and the exit code. Also temporary image files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct BinaryResult {
  int exitCode = -1;  // 128 + signal when killed by one
  std::string out, err;
};

// The bytes of a stream without the host's own lines (those that begin "pivlorn: ").
std::string WithoutHostLines(const std::string& stream);

// The folder the runs of this test process take as XDG_STATE_HOME (backups go under it), made
// on first use and removed when the process ends.
const std::string& StateHome();

// PIVLORN_BINARY is the path of the built program (set by the build for the e2e tests).
BinaryResult RunPivlorn(const std::vector<std::string>& arguments);
BinaryResult RunProgram(const std::string& path, const std::vector<std::string>& arguments);

// A file in a fresh temporary folder, removed with the folder when the object goes.
class TempImage {
 public:
  // A sparse image of the given size in bytes.
  explicit TempImage(uint64_t sizeBytes, const std::string& name = "disk.img");
  ~TempImage();
  TempImage(const TempImage&) = delete;
  TempImage& operator=(const TempImage&) = delete;

  const std::string& Path() const { return path_; }
  const std::string& Folder() const { return folder_; }
  void Write(uint64_t offset, const std::vector<uint8_t>& bytes) const;
  std::vector<uint8_t> Read(uint64_t offset, size_t length) const;
  std::vector<uint8_t> ReadAll() const;

 private:
  std::string folder_, path_;
};

}  // namespace testsupport
