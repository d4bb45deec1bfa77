/*
 * Defines the message catalogues and titles; DetectDosV answers false and ApplyJapaneseCatalogue
 * changes nothing, so Catalogue and MsgTitle keep these initial values unless other code sets
 * them.
 */
#include "control/messages.h"

namespace control {

// Placeholder until the catalogue lands.
static char kEmpty[] = "";
const MessageCatalogue EnglishCatalogue = {kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty,
                                           kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty,
                                           kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty,
                                           {kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty}};
// Copies EnglishCatalogue, so it must stay below that definition to be initialized after it.
const MessageCatalogue JapaneseCatalogue = EnglishCatalogue;
MessageCatalogue Catalogue = EnglishCatalogue;
char* const EnglishTitle = kEmpty;
char* const JapaneseTitle = kEmpty;
char* MsgTitle = kEmpty;
const uint16_t DefaultLeadByteTable = 0x0010;

bool DetectDosV() { return false; }
void ApplyJapaneseCatalogue() {}

}  // namespace control
