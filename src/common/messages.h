// The shared texts in English and Japanese (Shift-JIS bytes), the title, and the DOS/V test.
#pragma once
#include <cstdint>

namespace common {

// The catalogue: every text the program shows from more than one place. Texts are writable
// NUL-terminated byte strings, so DosPrint can end them with '$' for the DOS call.
struct MessageCatalogue {
  char* MsgSureYesNo;
  char* MsgHitAnyKey;
  char* MsgNewLine;
  char* MsgNone;
  char* MsgModifyingDisk;
  char* MsgConfigured;
  char* MsgNoDrives;
  char* MsgNoMemory;
  char* MsgCanceledByKey;
  char* MsgSectorNot512;
  char* MsgMbrReadError;
  char* MsgSelectDrive;
  char* MsgSelectOperation;
  char* MsgTargetDrive;
  char* MsgSuperFloppy;
  char* MsgPc98Disk;
  char* MsgGptDisk;
  char* MsgNonIbmMbr;
  char* MsgUnformatted;
  char* MsgOtherSystem;
  char* MsgFunction[8];  // MsgFunction0..MsgFunction7, by operation number
};

// The texts in force (English at start) and the two complete sets.
extern MessageCatalogue Catalogue;
extern const MessageCatalogue EnglishCatalogue;
extern const MessageCatalogue JapaneseCatalogue;

// The title line; the main sequence switches it before anything is printed.
extern char* MsgTitle;
extern char* const EnglishTitle;
extern char* const JapaneseTitle;

// Stands in for the lead-byte table pointer while DOS is asked for the real one.
extern const uint16_t DefaultLeadByteTable;

// True when the BIOS runs DOS/V in Japanese mode and DOS has a non-empty lead-byte table.
bool DetectDosV();
// Switches every message that has a Japanese text, when DetectDosV() holds.
void ApplyJapaneseCatalogue();
// Back to the English texts and title of a new run.
void ResetCatalogue();

}  // namespace common
