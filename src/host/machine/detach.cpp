/*
 * Ends the use of the disks in two ways: FinishDisks completes the NBD-backed images but leaves
 * them in their slots, while ReleaseDisks empties the slots.
 */
#include "host/machine/detach.h"

#include "host/disks/disk_layer.h"
#ifdef PIVLORN_HAVE_NBD
#include "host/images/nbd_disk.h"
#endif
#include "pc/machine.h"

namespace host {

bool FinishDisks(const std::optional<ChangeTarget>& target, std::vector<std::string>& notes) {
  bool ok = true;
#ifdef PIVLORN_HAVE_NBD
  for (pc::AttachedDisk& attached : pc::M().disks) {
    auto* image = FindDisk<NbdDisk>(attached.disk.get());
    if (image == nullptr) continue;
    std::string note, error;
    if (!image->Finish(target, note, error)) {
      notes.push_back(error);
      // A failure is noted and the loop goes on, so the remaining images are still finished.
      ok = false;
    } else if (!note.empty()) {
      notes.push_back(note);
    }
  }
#else
  (void)target;
  (void)notes;
#endif
  return ok;
}

void ReleaseDisks() {
  for (pc::AttachedDisk& attached : pc::M().disks) attached.disk.reset();
}

}  // namespace host
