/* Opens a request for writing again and again, as a Windows program polling its own
 * file does.
 *
 *     reopener.exe PATH SECONDS TEXT
 *
 * For SECONDS seconds: create or replace PATH, write TEXT (Windows-1252) and CR LF, close
 * it, wait 5 ms. With SECONDS 0 it only waits, forever (a Wine process kept running). */

#include <windows.h>

#include <stdlib.h>
#include <wchar.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        return 2;
    }
    const int seconds = _wtoi(argv[2]);
    if (seconds == 0) {
        Sleep(INFINITE);
        return 0;
    }
    char bytes[4096];
    int size = WideCharToMultiByte(1252, 0, argv[3], -1, bytes, sizeof bytes - 2, NULL, NULL);
    if (size <= 0) {
        return 2;
    }
    size -= 1;
    bytes[size++] = '\r';
    bytes[size++] = '\n';
    const ULONGLONG end = GetTickCount64() + (ULONGLONG)seconds * 1000;
    while (GetTickCount64() < end) {
        HANDLE file = CreateFileW(argv[1], GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, NULL);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(file, bytes, (DWORD)size, &written, NULL);
            CloseHandle(file);
        }
        Sleep(5);
    }
    return 0;
}
