/*
 * Checks the message texts in both languages and the choice between them. One table of expected
 * texts, addressed through member pointers, serves the text comparison, the check of the starting
 * state and the switch to Japanese. Japanese expectations are written in UTF-8 and converted by
 * Sjis before they are compared, with byte counts as a second check. The live catalogue is global
 * to the process, so the test that switches it has to put it back, or a later check of the
 * starting state would meet Japanese texts.
 */
#include "common/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "support/machine_fixture.h"
#include "support/sjis.h"

namespace {

using common::MessageCatalogue;
using testsupport::MachineTest;
using testsupport::Sjis;

struct CatalogueCase {
  const char* name;
  // A member pointer lets one row read the same field from EnglishCatalogue, JapaneseCatalogue and
  // the live Catalogue.
  char* MessageCatalogue::*member;
  std::string english;
  const char* japanese;  // UTF-8; null when the English text is kept
  // Length in Shift-JIS, two bytes for a full-width character and one for ASCII. MsgSureYesNo has
  // eight full-width characters and "(y/n)", so 16 + 5 = 21. Rows with a null text hold 0, which
  // is not compared.
  size_t japaneseBytes;
};

// In the two arrow texts the space after \x19 ends the hex escape; without it the "a" of "arrow"
// would be read as a further hex digit.
const CatalogueCase kCases[] = {
    {"MsgSureYesNo", &MessageCatalogue::MsgSureYesNo, " Sure? (y/n)", "よろしいですか？(y/n)", 21},
    {"MsgHitAnyKey", &MessageCatalogue::MsgHitAnyKey, " Hit any key to continue.",
     "どれかのキーを押してください", 28},
    {"MsgNewLine", &MessageCatalogue::MsgNewLine, "\r\n", nullptr, 0},
    {"MsgNone", &MessageCatalogue::MsgNone, " (none) ", " (なし) ", 8},
    {"MsgModifyingDisk", &MessageCatalogue::MsgModifyingDisk, " Modifying disk data.",
     "ディスクに書き込みます．", 24},
    {"MsgConfigured", &MessageCatalogue::MsgConfigured, "Configured.", "設定しました.", 13},
    {"MsgNoDrives", &MessageCatalogue::MsgNoDrives, " No available disk drives.",
     "ディスクドライブは存在しないようです.", 37},
    {"MsgNoMemory", &MessageCatalogue::MsgNoMemory, "Not enough memory.",
     "メモリ割り当てができませんでした.", 33},
    {"MsgCanceledByKey", &MessageCatalogue::MsgCanceledByKey, "Canceled by [ESC] or [N] key.",
     "[ESC]または[N]が押されたので中止します.", 39},
    {"MsgSectorNot512", &MessageCatalogue::MsgSectorNot512, " Sector length is not 512 bytes.",
     nullptr, 0},
    {"MsgMbrReadError", &MessageCatalogue::MsgMbrReadError, " Disk read error (MBR).",
     "ディスクドライブ MBR読み込みエラー.", 35},
    {"MsgSelectDrive", &MessageCatalogue::MsgSelectDrive,
     "Select DISK DRIVE with \x18\x19 arrow keys", "対象ディスクドライブを↑↓キーで選択してください",
     48},
    {"MsgSelectOperation", &MessageCatalogue::MsgSelectOperation,
     "Select OPERATION with \x18\x19 arrow keys", "操作機能を↑↓キーで選択してください", 36},
    {"MsgTargetDrive", &MessageCatalogue::MsgTargetDrive, " Target Drive[%2.2X]",
     " 対象ディスクドライブ[%2.2X]", 28},
    {"MsgSuperFloppy", &MessageCatalogue::MsgSuperFloppy, " The 'super floppy' is not available..",
     "スーパーフロッピーフォーマットされたディスクには適用できません.", 63},
    {"MsgPc98Disk", &MessageCatalogue::MsgPc98Disk, "NEC PC-98 formatted disk is not available.",
     "PC-98フォーマットされたディスクには適用できません.", 50},
    {"MsgGptDisk", &MessageCatalogue::MsgGptDisk, "GPT formatted disk is not available.",
     "GPTフォーマットされたディスクには適用できません.", 48},
    {"MsgNonIbmMbr", &MessageCatalogue::MsgNonIbmMbr,
     " Non IBM-MS MBR formatted disk is not available.",
     "  IBM-MS MBR形式と異なるフォーマットのディスクには適用できません.", 65},
    {"MsgUnformatted", &MessageCatalogue::MsgUnformatted,
     " Unformatted (no MBR signature) disk is not available.",
     "フォーマットされていないディスクには適用できません.", 51},
    {"MsgOtherSystem", &MessageCatalogue::MsgOtherSystem, "Other computer system", nullptr, 0},
};

// MsgFunction is an array, so its lines cannot stand in the member table above. Index i is
// operation i, and the comparison is byte for byte, double and trailing spaces included.
const char* const kMenuEnglish[8] = {
    " Function0: Display status of disk dirives and partitions.",
    " Function1: Change DISK BIOS head number to 255. (defualt)",
    " Function2: Change DISK BIOS head number to 16. ",
    " Function3: Change DISK BIOS head number to 64. ",
    " Function4: Change DISK BIOS head number to 128. ",
    " Function5: Change DISK BIOS head number to 240.",
    " Function6: Change DISK BIOS to 64 heads and 32 sectors. ",
    " Function7: Change DISK BIOS  head and sector number manually. ",
};
const char* const kMenuJapanese[8] = {
    " 機能0: ディスクの接続とパーティションを表示します.",
    " 機能1: DISK BIOSの head数を255になるよう変更します.(defualt)",
    " 機能2: DISK BIOSの head数を 16になるよう変更します.",
    " 機能3: DISK BIOSの head数を 64になるよう変更します.",
    " 機能4: DISK BIOSの head数を128になるよう変更します.",
    " 機能5: DISK BIOSの head数を240になるよう変更します.",
    " 機能6: DISK BIOSを head数64,sector数32になるよう変更します.",
    " 機能7: DISK BIOSを 任意に変更します.",
};

TEST(Catalogue, EveryTextInBothLanguages) {
  for (const CatalogueCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::string(common::EnglishCatalogue.*c.member), c.english);
    const std::string japanese = common::JapaneseCatalogue.*c.member;
    if (c.japanese == nullptr) {
      EXPECT_EQ(japanese, c.english);
    } else {
      EXPECT_EQ(japanese, Sjis(c.japanese));
      EXPECT_EQ(japanese.size(), c.japaneseBytes);
    }
  }
}

TEST(Catalogue, MenuLinesInOperationOrder) {
  size_t longestJapanese = 0, shortestJapanese = 1000;
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::string(common::EnglishCatalogue.MsgFunction[i]), kMenuEnglish[i]);
    const std::string japanese = common::JapaneseCatalogue.MsgFunction[i];
    EXPECT_EQ(japanese, Sjis(kMenuJapanese[i]));
    longestJapanese = std::max(longestJapanese, japanese.size());
    shortestJapanese = std::min(shortestJapanese, japanese.size());
  }
  EXPECT_EQ(longestJapanese, 61u);
  EXPECT_EQ(shortestJapanese, 37u);
}

TEST(Catalogue, TitlesShareTheNotice) {
  const std::string english = common::EnglishTitle;
  const std::string japanese = common::JapaneseTitle;
  const std::string englishHead = " Change BIOS Head / Sector number  Pivlorn 1.12  ";
  const std::string japaneseHead = Sjis(" DISK BIOSのヘッド:セクタ数を変更する  Pivlorn 1.12 ");
  const std::string japaneseTail = Sjis("（一部のBIOSを持つ機種のみ対応）");
  ASSERT_EQ(japaneseHead.size(), 52u);
  ASSERT_EQ(japaneseTail.size(), 32u);
  // This has to stop the test on a mismatch, because substr below throws when its start lies past
  // the end of a shorter title.
  ASSERT_EQ(english.compare(0, englishHead.size(), englishHead), 0);
  const std::string notice = english.substr(englishHead.size());
  EXPECT_FALSE(notice.empty());
  // The notice is whatever follows the English head, so its wording may change as long as both
  // titles carry the same text.
  EXPECT_EQ(japanese, japaneseHead + notice + japaneseTail);
}

TEST(Catalogue, StartsInEnglish) {
  // Both sides are char pointers, so this demands the very same strings, not merely equal text.
  for (const CatalogueCase& c : kCases)
    EXPECT_EQ(common::Catalogue.*c.member, common::EnglishCatalogue.*c.member) << c.name;
  EXPECT_EQ(common::MsgTitle, common::EnglishTitle);
}

// The DOS/V test over the BIOS answer and the lead-byte table.
struct DosVCase {
  pc::BiosTypeAnswer bios;
  pc::LeadByteAnswer leadBytes;
  bool expected;
};

TEST_F(MachineTest, DetectDosVDecisionTable) {
  using B = pc::BiosTypeAnswer;
  using L = pc::LeadByteAnswer;
  // All nine pairs of answers. DOS/V needs a Japanese BIOS and a lead-byte answer other than
  // Empty, so Unknown still counts as DOS/V.
  const DosVCase cases[] = {
      {B::Missing, L::Empty, false}, {B::Missing, L::Table, false}, {B::Missing, L::Unknown, false},
      {B::Other, L::Empty, false},   {B::Other, L::Table, false},   {B::Other, L::Unknown, false},
      {B::Japanese, L::Empty, false}, {B::Japanese, L::Table, true}, {B::Japanese, L::Unknown, true},
  };
  for (const DosVCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "bios " << int(c.bios) << " lead " << int(c.leadBytes));
    pc::M().biosType = c.bios;
    pc::M().leadBytes = c.leadBytes;
    // A DOS call left over from an earlier row would set askedDos for a BIOS that is not Japanese.
    pc::M().calls.clear();
    EXPECT_EQ(common::DetectDosV(), c.expected);
    // DOS is asked only when the BIOS runs in Japanese mode.
    bool askedDos = false;
    for (const pc::CallRecord& call : pc::M().calls)
      if (call.vector == 0x21 && call.ax == 0x6300) askedDos = true;
    EXPECT_EQ(askedDos, c.bios == B::Japanese);
  }
}

TEST_F(MachineTest, ApplyJapaneseCatalogueSwitchesOnlyUnderDosV) {
  const MessageCatalogue saved = common::Catalogue;
  common::ApplyJapaneseCatalogue();  // no DOS/V BIOS
  EXPECT_EQ(common::Catalogue.MsgNoDrives, common::EnglishCatalogue.MsgNoDrives);

  // A Japanese BIOS alone is not enough: while the lead-byte table is empty the catalogue stays
  // English.
  pc::M().biosType = pc::BiosTypeAnswer::Japanese;
  pc::M().leadBytes = pc::LeadByteAnswer::Empty;
  common::ApplyJapaneseCatalogue();
  EXPECT_EQ(common::Catalogue.MsgNoDrives, common::EnglishCatalogue.MsgNoDrives);

  pc::M().leadBytes = pc::LeadByteAnswer::Table;
  common::ApplyJapaneseCatalogue();
  for (const CatalogueCase& c : kCases)
    EXPECT_EQ(common::Catalogue.*c.member, common::JapaneseCatalogue.*c.member) << c.name;
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(common::Catalogue.MsgFunction[i], common::JapaneseCatalogue.MsgFunction[i]);
  // The texts without a Japanese form stay English beside the Japanese ones.
  EXPECT_EQ(common::Catalogue.MsgNewLine, common::EnglishCatalogue.MsgNewLine);
  // Together with the loop over kCases, this pointer comparison shows that both catalogues share
  // one string for this message.
  EXPECT_EQ(common::Catalogue.MsgSectorNot512, common::EnglishCatalogue.MsgSectorNot512);
  EXPECT_EQ(common::Catalogue.MsgOtherSystem, common::EnglishCatalogue.MsgOtherSystem);
  // Reached even after a failed EXPECT, which does not leave the function; an ASSERT above would
  // skip the restore.
  common::Catalogue = saved;
}

}  // namespace
