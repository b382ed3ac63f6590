/* Prints the text of the first Edit control of the top-level window of a
 * class (default "Notepad") as UTF-8, for the end-to-end test under Wine: it
 * reads what really landed in the target, not what the clipboard holds.
 * Exit status 2 when there is no such window. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    const wchar_t* window_class = argc > 1 ? argv[1] : L"Notepad";
    HWND top = FindWindowW(window_class, NULL);
    if (top == NULL) {
        return 2;
    }
    HWND edit = FindWindowExW(top, NULL, L"Edit", NULL);
    if (edit == NULL) {
        return 2;
    }
    const LRESULT length = SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0);
    wchar_t* text = calloc((size_t)length + 1, sizeof(wchar_t));
    if (text == NULL) {
        return 1;
    }
    SendMessageW(edit, WM_GETTEXT, (WPARAM)(length + 1), (LPARAM)text);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char* utf8 = malloc((size_t)bytes);
    if (utf8 == NULL) {
        return 1;
    }
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, bytes, NULL, NULL);
    fwrite(utf8, 1, strlen(utf8), stdout);
    return 0;
}
