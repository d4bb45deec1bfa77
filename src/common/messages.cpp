/*
 * Holds the message texts as writable arrays in English and Shift-JIS, with one constant table of
 * pointers for each language. Messages are looked up in a third, changeable table, which starts as
 * a copy of the English one and is replaced as a whole when the DOS/V test holds. The title is a
 * separate pointer that this switch leaves alone; the reset puts both back to English. The test
 * asks the BIOS first and DOS second, and keeps no result, so each call asks again.
 */
#include "common/messages.h"

#include "pc/little_endian.h"
#include "pc/dos.h"

namespace common {

namespace {

// The texts are writable arrays: DosPrint ends a text with '$' for the DOS call.

// English texts.
char kEnSureYesNo[] = " Sure? (y/n)";
// The checks count bytes without the NUL. An edit that changes a text's length stops the build
// until the number beside it is changed as well.
static_assert(sizeof kEnSureYesNo - 1 == 12);
char kEnHitAnyKey[] = " Hit any key to continue.";
static_assert(sizeof kEnHitAnyKey - 1 == 25);
// CR returns to the first column and LF moves down a line. Both catalogues point to this one
// array.
char kEnNewLine[] = "\r\n";
static_assert(sizeof kEnNewLine - 1 == 2);
// Eight columns with its blanks, the same width as the Japanese form, so either can fill the same
// space.
char kEnNone[] = " (none) ";
static_assert(sizeof kEnNone - 1 == 8);
char kEnModifyingDisk[] = " Modifying disk data.";
static_assert(sizeof kEnModifyingDisk - 1 == 21);
char kEnConfigured[] = "Configured.";
static_assert(sizeof kEnConfigured - 1 == 11);
char kEnNoDrives[] = " No available disk drives.";
static_assert(sizeof kEnNoDrives - 1 == 26);
char kEnNoMemory[] = "Not enough memory.";
static_assert(sizeof kEnNoMemory - 1 == 18);
// ExitWithResult sends this text through PutErrorLine, which keeps 79 columns; the 29 bytes here
// and the 39 of the Japanese form both fit.
char kEnCanceledByKey[] = "Canceled by [ESC] or [N] key.";
static_assert(sizeof kEnCanceledByKey - 1 == 29);
char kEnSectorNot512[] = " Sector length is not 512 bytes.";
static_assert(sizeof kEnSectorNot512 - 1 == 32);
char kEnMbrReadError[] = " Disk read error (MBR).";
static_assert(sizeof kEnMbrReadError - 1 == 23);
// Codes 18h and 19h appear as up and down arrows in the IBM PC character set. The blank after \x19
// also ends the escape, which would otherwise take in a following hex digit such as 'a'.
char kEnSelectDrive[] = "Select DISK DRIVE with \x18\x19 arrow keys";
// An escape counts as one byte: 23 before the arrows, 2 for them and 11 after make 36.
static_assert(sizeof kEnSelectDrive - 1 == 36);
char kEnSelectOperation[] = "Select OPERATION with \x18\x19 arrow keys";
static_assert(sizeof kEnSelectOperation - 1 == 35);
// A printf pattern for one number, shown as at least two hex digits: drive 80h gives " Target
// Drive[80]". The check below counts the pattern's 20 bytes, while that finished text has 17.
char kEnTargetDrive[] = " Target Drive[%2.2X]";
static_assert(sizeof kEnTargetDrive - 1 == 20);
char kEnSuperFloppy[] = " The 'super floppy' is not available..";
static_assert(sizeof kEnSuperFloppy - 1 == 38);
char kEnPc98Disk[] = "NEC PC-98 formatted disk is not available.";
static_assert(sizeof kEnPc98Disk - 1 == 42);
char kEnGptDisk[] = "GPT formatted disk is not available.";
static_assert(sizeof kEnGptDisk - 1 == 36);
char kEnNonIbmMbr[] = " Non IBM-MS MBR formatted disk is not available.";
static_assert(sizeof kEnNonIbmMbr - 1 == 48);
char kEnUnformatted[] = " Unformatted (no MBR signature) disk is not available.";
static_assert(sizeof kEnUnformatted - 1 == 54);
char kEnOtherSystem[] = "Other computer system";
static_assert(sizeof kEnOtherSystem - 1 == 21);
// The eight function texts are reached by operation number, so the digit in each text must match
// its place in the catalogue's last array.
char kEnFunction0[] = " Function0: Display status of disk dirives and partitions.";
static_assert(sizeof kEnFunction0 - 1 == 58);
char kEnFunction1[] = " Function1: Change DISK BIOS head number to 255. (defualt)";
static_assert(sizeof kEnFunction1 - 1 == 58);
char kEnFunction2[] = " Function2: Change DISK BIOS head number to 16. ";
static_assert(sizeof kEnFunction2 - 1 == 48);
char kEnFunction3[] = " Function3: Change DISK BIOS head number to 64. ";
static_assert(sizeof kEnFunction3 - 1 == 48);
char kEnFunction4[] = " Function4: Change DISK BIOS head number to 128. ";
static_assert(sizeof kEnFunction4 - 1 == 49);
char kEnFunction5[] = " Function5: Change DISK BIOS head number to 240.";
static_assert(sizeof kEnFunction5 - 1 == 48);
char kEnFunction6[] = " Function6: Change DISK BIOS to 64 heads and 32 sectors. ";
static_assert(sizeof kEnFunction6 - 1 == 57);
char kEnFunction7[] = " Function7: Change DISK BIOS  head and sector number manually. ";
static_assert(sizeof kEnFunction7 - 1 == 63);

// Japanese texts (Shift-JIS), with the text they encode.
// "よろしいですか？(y/n)"
char kJaSureYesNo[] = "\x82\xE6\x82\xEB\x82\xB5\x82\xA2\x82\xC5\x82\xB7\x82\xA9\x81\x48(y/n)";
// Eight two-byte characters and the five of "(y/n)" make 21. The second byte of a Shift-JIS pair
// is 40h or more, so it cannot be mistaken for the '$' (24h) at which DOS stops printing.
static_assert(sizeof kJaSureYesNo - 1 == 21);
// "どれかのキーを押してください"
char kJaHitAnyKey[] = "\x82\xC7\x82\xEA\x82\xA9\x82\xCC\x83\x4C\x81\x5B\x82\xF0\x89\x9F\x82\xB5\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2";
static_assert(sizeof kJaHitAnyKey - 1 == 28);
// " (なし) "
char kJaNone[] = " (\x82\xC8\x82\xB5) ";
static_assert(sizeof kJaNone - 1 == 8);
// "ディスクに書き込みます．"
char kJaModifyingDisk[] = "\x83\x66\x83\x42\x83\x58\x83\x4E\x82\xC9\x8F\x91\x82\xAB\x8D\x9E\x82\xDD\x82\xDC\x82\xB7\x81\x44";
static_assert(sizeof kJaModifyingDisk - 1 == 24);
// "設定しました."
char kJaConfigured[] = "\x90\xDD\x92\xE8\x82\xB5\x82\xDC\x82\xB5\x82\xBD.";
// The full stop here is one ASCII byte, giving 6 * 2 + 1 = 13; the text before it ends in the
// two-byte stop 8144h, giving 12 * 2 = 24.
static_assert(sizeof kJaConfigured - 1 == 13);
// "ディスクドライブは存在しないようです."
char kJaNoDrives[] = "\x83\x66\x83\x42\x83\x58\x83\x4E\x83\x68\x83\x89\x83\x43\x83\x75\x82\xCD\x91\xB6\x8D\xDD\x82\xB5\x82\xC8\x82\xA2\x82\xE6\x82\xA4\x82\xC5\x82\xB7.";
static_assert(sizeof kJaNoDrives - 1 == 37);
// "メモリ割り当てができませんでした."
char kJaNoMemory[] = "\x83\x81\x83\x82\x83\x8A\x8A\x84\x82\xE8\x93\x96\x82\xC4\x82\xAA\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x82\xC5\x82\xB5\x82\xBD.";
static_assert(sizeof kJaNoMemory - 1 == 33);
// "[ESC]または[N]が押されたので中止します."
char kJaCanceledByKey[] = "[ESC]\x82\xDC\x82\xBD\x82\xCD[N]\x82\xAA\x89\x9F\x82\xB3\x82\xEA\x82\xBD\x82\xCC\x82\xC5\x92\x86\x8E\x7E\x82\xB5\x82\xDC\x82\xB7.";
// One-byte and two-byte parts mix: 5 for "[ESC]", 6, 3 for "[N]", 24 and the final stop make 39.
static_assert(sizeof kJaCanceledByKey - 1 == 39);
// "ディスクドライブ MBR読み込みエラー."
char kJaMbrReadError[] = "\x83\x66\x83\x42\x83\x58\x83\x4E\x83\x68\x83\x89\x83\x43\x83\x75 MBR\x93\xC7\x82\xDD\x8D\x9E\x82\xDD\x83\x47\x83\x89\x81\x5B.";
static_assert(sizeof kJaMbrReadError - 1 == 35);
// "対象ディスクドライブを↑↓キーで選択してください"
char kJaSelectDrive[] = "\x91\xCE\x8F\xDB\x83\x66\x83\x42\x83\x58\x83\x4E\x83\x68\x83\x89\x83\x43\x83\x75\x82\xF0\x81\xAA\x81\xAB\x83\x4C\x81\x5B\x82\xC5\x91\x49\x91\xF0\x82\xB5\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2";
// The arrows are the two-byte characters 81AAh and 81ABh here, not the control codes 18h and 19h
// of the English text.
static_assert(sizeof kJaSelectDrive - 1 == 48);
// "操作機能を↑↓キーで選択してください"
char kJaSelectOperation[] = "\x91\x80\x8D\xEC\x8B\x40\x94\x5C\x82\xF0\x81\xAA\x81\xAB\x83\x4C\x81\x5B\x82\xC5\x91\x49\x91\xF0\x82\xB5\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2";
static_assert(sizeof kJaSelectOperation - 1 == 36);
// " 対象ディスクドライブ[%2.2X]"
char kJaTargetDrive[] = " \x91\xCE\x8F\xDB\x83\x66\x83\x42\x83\x58\x83\x4E\x83\x68\x83\x89\x83\x43\x83\x75[%2.2X]";
// The same conversion as in the English pattern, so one formatting call with one number can serve
// both languages.
static_assert(sizeof kJaTargetDrive - 1 == 28);
// "スーパーフロッピーフォーマットされたディスクには適用できません."
char kJaSuperFloppy[] = "\x83\x58\x81\x5B\x83\x70\x81\x5B\x83\x74\x83\x8D\x83\x62\x83\x73\x81\x5B\x83\x74\x83\x48\x81\x5B\x83\x7D\x83\x62\x83\x67\x82\xB3\x82\xEA\x82\xBD\x83\x66\x83\x42\x83\x58\x83\x4E\x82\xC9\x82\xCD\x93\x4B\x97\x70\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.";
static_assert(sizeof kJaSuperFloppy - 1 == 63);
// "PC-98フォーマットされたディスクには適用できません."
char kJaPc98Disk[] = "PC-98\x83\x74\x83\x48\x81\x5B\x83\x7D\x83\x62\x83\x67\x82\xB3\x82\xEA\x82\xBD\x83\x66\x83\x42\x83\x58\x83\x4E\x82\xC9\x82\xCD\x93\x4B\x97\x70\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.";
static_assert(sizeof kJaPc98Disk - 1 == 50);
// "GPTフォーマットされたディスクには適用できません."
char kJaGptDisk[] = "GPT\x83\x74\x83\x48\x81\x5B\x83\x7D\x83\x62\x83\x67\x82\xB3\x82\xEA\x82\xBD\x83\x66\x83\x42\x83\x58\x83\x4E\x82\xC9\x82\xCD\x93\x4B\x97\x70\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.";
static_assert(sizeof kJaGptDisk - 1 == 48);
// "  IBM-MS MBR形式と異なるフォーマットのディスクには適用できません."
char kJaNonIbmMbr[] = "  IBM-MS MBR\x8C\x60\x8E\xAE\x82\xC6\x88\xD9\x82\xC8\x82\xE9\x83\x74\x83\x48\x81\x5B\x83\x7D\x83\x62\x83\x67\x82\xCC\x83\x66\x83\x42\x83\x58\x83\x4E\x82\xC9\x82\xCD\x93\x4B\x97\x70\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.";
static_assert(sizeof kJaNonIbmMbr - 1 == 65);
// "フォーマットされていないディスクには適用できません."
char kJaUnformatted[] = "\x83\x74\x83\x48\x81\x5B\x83\x7D\x83\x62\x83\x67\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xC8\x82\xA2\x83\x66\x83\x42\x83\x58\x83\x4E\x82\xC9\x82\xCD\x93\x4B\x97\x70\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.";
static_assert(sizeof kJaUnformatted - 1 == 51);
// " 機能0: ディスクの接続とパーティションを表示します."
char kJaFunction0[] = " \x8B\x40\x94\x5C" "0: \x83\x66\x83\x42\x83\x58\x83\x4E\x82\xCC\x90\xDA\x91\xB1\x82\xC6\x83\x70\x81\x5B\x83\x65\x83\x42\x83\x56\x83\x87\x83\x93\x82\xF0\x95\x5C\x8E\xA6\x82\xB5\x82\xDC\x82\xB7.";
// The literal is split before "0:" because a hex escape takes in every hex digit after it: \x5C0
// would be read as a single escape too large for a char. The other function texts are split before
// their digits for the same reason.
static_assert(sizeof kJaFunction0 - 1 == 51);
// " 機能1: DISK BIOSの head数を255になるよう変更します.(defualt)"
char kJaFunction1[] = " \x8B\x40\x94\x5C" "1: DISK BIOS\x82\xCC head\x90\x94\x82\xF0" "255\x82\xC9\x82\xC8\x82\xE9\x82\xE6\x82\xA4\x95\xCF\x8D\x58\x82\xB5\x82\xDC\x82\xB7.(defualt)";
static_assert(sizeof kJaFunction1 - 1 == 61);
// " 機能2: DISK BIOSの head数を 16になるよう変更します."
char kJaFunction2[] = " \x8B\x40\x94\x5C" "2: DISK BIOS\x82\xCC head\x90\x94\x82\xF0 16\x82\xC9\x82\xC8\x82\xE9\x82\xE6\x82\xA4\x95\xCF\x8D\x58\x82\xB5\x82\xDC\x82\xB7.";
// The blank before 16 lines the number up with the three-digit ones, so functions 2 to 5 all come
// to 52 bytes. It also ends the escape, so no split is needed there.
static_assert(sizeof kJaFunction2 - 1 == 52);
// " 機能3: DISK BIOSの head数を 64になるよう変更します."
char kJaFunction3[] = " \x8B\x40\x94\x5C" "3: DISK BIOS\x82\xCC head\x90\x94\x82\xF0 64\x82\xC9\x82\xC8\x82\xE9\x82\xE6\x82\xA4\x95\xCF\x8D\x58\x82\xB5\x82\xDC\x82\xB7.";
static_assert(sizeof kJaFunction3 - 1 == 52);
// " 機能4: DISK BIOSの head数を128になるよう変更します."
char kJaFunction4[] = " \x8B\x40\x94\x5C" "4: DISK BIOS\x82\xCC head\x90\x94\x82\xF0" "128\x82\xC9\x82\xC8\x82\xE9\x82\xE6\x82\xA4\x95\xCF\x8D\x58\x82\xB5\x82\xDC\x82\xB7.";
static_assert(sizeof kJaFunction4 - 1 == 52);
// " 機能5: DISK BIOSの head数を240になるよう変更します."
char kJaFunction5[] = " \x8B\x40\x94\x5C" "5: DISK BIOS\x82\xCC head\x90\x94\x82\xF0" "240\x82\xC9\x82\xC8\x82\xE9\x82\xE6\x82\xA4\x95\xCF\x8D\x58\x82\xB5\x82\xDC\x82\xB7.";
static_assert(sizeof kJaFunction5 - 1 == 52);
// " 機能6: DISK BIOSを head数64,sector数32になるよう変更します."
char kJaFunction6[] = " \x8B\x40\x94\x5C" "6: DISK BIOS\x82\xF0 head\x90\x94" "64,sector\x90\x94" "32\x82\xC9\x82\xC8\x82\xE9\x82\xE6\x82\xA4\x95\xCF\x8D\x58\x82\xB5\x82\xDC\x82\xB7.";
// Both numbers directly follow a two-byte character here, so the literal is split before 64 and
// again before 32.
static_assert(sizeof kJaFunction6 - 1 == 60);
// " 機能7: DISK BIOSを 任意に変更します."
char kJaFunction7[] = " \x8B\x40\x94\x5C" "7: DISK BIOS\x82\xF0 \x94\x43\x88\xD3\x82\xC9\x95\xCF\x8D\x58\x82\xB5\x82\xDC\x82\xB7.";
static_assert(sizeof kJaFunction7 - 1 == 37);

// The maker's notice, the same in both forms of the title.
#define PIVLORN_NOTICE "(c) The Pivlorn developers"

char kEnTitle[] = " Change BIOS Head / Sector number  Pivlorn 1.12  " PIVLORN_NOTICE;
// The notice is measured by sizeof, so it can change length without touching this number; the 49
// covers only the text in front of it.
static_assert(sizeof kEnTitle - 1 == 49 + sizeof PIVLORN_NOTICE - 1);
// " DISK BIOSのヘッド:セクタ数を変更する  Pivlorn 1.12 " notice "（一部のBIOSを持つ機種のみ対応）"
char kJaTitle[] = " DISK BIOS\x82\xCC\x83\x77\x83\x62\x83\x68:\x83\x5A\x83\x4E\x83\x5E\x90\x94\x82\xF0\x95\xCF\x8D\x58\x82\xB7\x82\xE9  Pivlorn 1.12 " PIVLORN_NOTICE "\x81\x69\x88\xEA\x95\x94\x82\xCC" "BIOS\x82\xF0\x8E\x9D\x82\xC2\x8B\x40\x8E\xED\x82\xCC\x82\xDD\x91\xCE\x89\x9E\x81\x6A";
// Here 52 bytes stand before the notice and 32 after it. The split before "BIOS" is needed because
// 'B' is a hex digit and would join the escape \xCC.
static_assert(sizeof kJaTitle - 1 == 52 + sizeof PIVLORN_NOTICE - 1 + 32);

}  // namespace

// Entries are matched to the fields by position, and since all the fields are char pointers, the
// compiler would accept two swapped texts. A new field needs an entry at the same place in both
// tables. The constexpr fixes the pointers only; the characters they point to stay writable.
constexpr MessageCatalogue EnglishCatalogue = {
    kEnSureYesNo,
    kEnHitAnyKey,
    kEnNewLine,
    kEnNone,
    kEnModifyingDisk,
    kEnConfigured,
    kEnNoDrives,
    kEnNoMemory,
    kEnCanceledByKey,
    kEnSectorNot512,
    kEnMbrReadError,
    kEnSelectDrive,
    kEnSelectOperation,
    kEnTargetDrive,
    kEnSuperFloppy,
    kEnPc98Disk,
    kEnGptDisk,
    kEnNonIbmMbr,
    kEnUnformatted,
    kEnOtherSystem,
    {kEnFunction0, kEnFunction1, kEnFunction2, kEnFunction3,
     kEnFunction4, kEnFunction5, kEnFunction6, kEnFunction7},
};

// MsgNewLine, MsgSectorNot512 and MsgOtherSystem have no Japanese text.
constexpr MessageCatalogue JapaneseCatalogue = {
    kJaSureYesNo,
    kJaHitAnyKey,
    kEnNewLine,
    kJaNone,
    kJaModifyingDisk,
    kJaConfigured,
    kJaNoDrives,
    kJaNoMemory,
    kJaCanceledByKey,
    kEnSectorNot512,
    kJaMbrReadError,
    kJaSelectDrive,
    kJaSelectOperation,
    kJaTargetDrive,
    kJaSuperFloppy,
    kJaPc98Disk,
    kJaGptDisk,
    kJaNonIbmMbr,
    kJaUnformatted,
    kEnOtherSystem,
    {kJaFunction0, kJaFunction1, kJaFunction2, kJaFunction3,
     kJaFunction4, kJaFunction5, kJaFunction6, kJaFunction7},
};

// Copies the pointers, not the texts. Code that reads a field at each use sees a switch at once,
// but a pointer saved before the switch keeps showing the old language.
MessageCatalogue Catalogue = EnglishCatalogue;

char* const EnglishTitle = kEnTitle;
char* const JapaneseTitle = kJaTitle;
// Lies outside the catalogue, so ApplyJapaneseCatalogue does not touch it; the Japanese title has
// to be set separately.
char* MsgTitle = kEnTitle;

const uint16_t DefaultLeadByteTable = 0x0010;

// Several runs can share one process, so a switch made by one would otherwise last into the next.
// Only pointers are reset: the texts themselves rely on DosPrint putting back the NUL it replaces.
void ResetCatalogue() {
  Catalogue = EnglishCatalogue;
  MsgTitle = EnglishTitle;
}

// Both answers are needed: the BIOS must report the Japanese mode, and DOS must supply a lead-byte
// table that is not empty.
bool DetectDosV() {
  const pc::BiosTypeResult bios = pc::DosVGetBiosType();
  // Carry or a non-zero AH means the BIOS call gave no usable answer, and BL must be 0 for the
  // mode wanted. DOS is not asked in the other cases.
  if (bios.carry || bios.ah != 0 || bios.bl != 0) return false;
  // A DOS without function 63h leaves DS:SI on the default word, which is not 0.
  const uint8_t* dsSi = reinterpret_cast<const uint8_t*>(&DefaultLeadByteTable);
  pc::DosGetLeadByteTable(dsSi);
  // The table lists ranges of lead bytes as first and last byte, closed by two zeros, so a zero
  // first word means no ranges at all. A range of 81h to 9Fh at the start reads as 9F81h and
  // passes.
  const uint16_t firstWord = pc::Le16(dsSi);
  return firstWord != 0;
}

// When the test fails the catalogue is left as it is, not set to English, so English texts then
// depend on the starting value or an earlier ResetCatalogue.
void ApplyJapaneseCatalogue() {
  if (!DetectDosV()) return;
  Catalogue = JapaneseCatalogue;
}

}  // namespace common
