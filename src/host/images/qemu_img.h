// qemu-img, the block layer's tool: its consistency check of an image, and the option string
// that names an image to qemu-img and qemu-nbd alike.
#pragma once
#include <string>

namespace host {

// qemu-img ($PIVLORN_QEMU_IMG, else from $PATH); empty when there is none.
std::string FindQemuImg();

// The option string of --image-opts for the image at path in the block driver format.
std::string ImageOptions(const std::string& path, const std::string& format);

// Runs the block layer's consistency check (qemu-img check) on the image; false with why
// when it finds the image damaged (a truncated file, clusters outside it). True when the
// image is consistent, has only leaked clusters, the format has no check, or there is no
// qemu-img to ask.
bool CheckImage(const std::string& path, const std::string& format, std::string& why);

}  // namespace host
