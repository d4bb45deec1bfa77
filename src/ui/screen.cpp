#include "ui/screen.h"

namespace ui {

void WriteStringAt(int16_t, int16_t, int16_t, const char*) {}
void FillCells(int16_t, int16_t, int16_t, int16_t, int16_t) {}
void SetCursor(int16_t, int16_t) {}
int16_t CursorRow() { return 0; }
int16_t CursorColumn() { return 0; }
void ClearScreen() {}
void ShowTitle() {}
uint16_t ReadKey() { return KeyEsc; }
void DosPrint(char*) {}
void PutErrorLine(const char*) {}
void PutColourLine(const char*, int16_t) {}

}  // namespace ui
