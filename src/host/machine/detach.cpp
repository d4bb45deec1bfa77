#include "host/machine/detach.h"

#include "host/images/nbd_disk.h"
#include "pc/machine.h"

namespace host {

bool FinishDisks(const std::optional<ChangeTarget>& target, std::vector<std::string>& notes) {
  bool ok = true;
  for (NbdDisk* image : NbdDisk::All()) {
    std::string note, error;
    if (!image->Finish(target, note, error)) {
      notes.push_back(error);
      ok = false;
    } else if (!note.empty()) {
      notes.push_back(note);
    }
  }
  return ok;
}

void ReleaseDisks() {
  for (pc::AttachedDisk& attached : pc::M().disks) attached.disk.reset();
}

}  // namespace host
