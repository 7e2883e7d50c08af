#pragma once
// Window helpers and process-wide UI state shared by the main window, the
// About dialog and the spray editor. UI thread only.

#include <windows.h>

#include <string>

#include "agent/base/text.h"

namespace kestrava {

// DPI of the main window (96 until applyWindowDpi runs); the base of scaleForDpi.
int currentDpi();
// The message font at 9 points for currentDpi; null before createUiResources
// or when it could not be made. The fonts of earlier DPIs stay valid until
// destroyUiResources.
HFONT uiFont();
// Solid white: background of the main window, the preview, About and the editor.
HBRUSH backgroundBrush();

// n at 96 DPI scaled to currentDpi, halves rounded away from zero.
int scaleForDpi(int n);

// The window's whole text; empty for a null window.
std::wstring windowText(HWND window);

// Sets the text only when it differs, so unchanged labels are not repainted.
void setTextIfChanged(HWND window, const std::wstring& text);

// The system's message font at `points` for `fontDpi`, with `weight` when not 0;
// the caller owns it.
HFONT createMessageFont(int fontDpi, int points, LONG weight = 0);
HFONT createUiFont();
void createUiResources();
void destroyUiResources();

// Takes the window's DPI as currentDpi and gives every descendant the new font.
void applyWindowDpi(HWND window);
BOOL CALLBACK setFontOnChild(HWND child, LPARAM font);

// A push button (height 23) and a static label at the scaled rectangle.
HWND createButton(HWND parent, const wchar_t* text, int x, int y, int width, int id);
HWND createLabel(HWND parent, const wchar_t* text, int x, int y, int width, int height, DWORD extraStyle);

} // namespace kestrava
