// qemu-img, the block layer's tool: its consistency check of an image, and the option string
// that names an image to qemu-img and qemu-nbd alike.
#pragma once
#include <sys/types.h>

#include <memory>
#include <string>

namespace host {

// qemu-img ($PIVLORN_QEMU_IMG, else from $PATH); empty when there is none.
std::string FindQemuImg();

// The option string of --image-opts for the image at path in the block driver format.
std::string ImageOptions(const std::string& path, const std::string& format);

// The block layer's consistency check (qemu-img check) of an image, running beside what the
// run does meanwhile (the server's start).
class ImageCheck {
 public:
  // Started on the image; null when there is no qemu-img to ask or it cannot be started (the
  // image then counts as consistent).
  static std::unique_ptr<ImageCheck> Start(const std::string& path, const std::string& format);
  // Ends a check that still runs.
  ~ImageCheck();
  ImageCheck(const ImageCheck&) = delete;
  ImageCheck& operator=(const ImageCheck&) = delete;
  // Waits for its verdict: false with why when it finds the image damaged (a truncated
  // file, clusters outside it); true when the image is consistent, has only leaked clusters
  // or the format has no check.
  bool Passed(std::string& why);

 private:
  ImageCheck(pid_t pid, int report) : pid_(pid), report_(report) {}
  pid_t pid_;
  int report_;
};

// The check, started and waited for: true also when there is no qemu-img to ask.
bool CheckImage(const std::string& path, const std::string& format, std::string& why);

}  // namespace host
