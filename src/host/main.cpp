#include "control/main_sequence.h"
#include "pc/machine.h"

int main() {
  pc::ResetMachine();
  control::MainSequence();
}
