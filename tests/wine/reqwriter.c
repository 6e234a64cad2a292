/* Writes a request the way a Windows program does: CreateFileW (create or replace,
 * others may read), WriteFile, CloseHandle.
 *
 *     reqwriter.exe PATH SECONDS TEXT
 *
 * TEXT (UTF-16 from the command line) is written as Windows-1252 followed by CR LF, in
 * pieces spread over SECONDS seconds (0: all at once), the file held open throughout. */

#include <windows.h>

#include <stdlib.h>
#include <wchar.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        return 2;
    }
    const int seconds = _wtoi(argv[2]);
    char bytes[4096];
    int size = WideCharToMultiByte(1252, 0, argv[3], -1, bytes, sizeof bytes - 2, NULL, NULL);
    if (size <= 0) {
        return 2;
    }
    size -= 1;
    bytes[size++] = '\r';
    bytes[size++] = '\n';

    HANDLE file = CreateFileW(argv[1], GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
    const int pieces = seconds > 0 ? (size < seconds * 4 ? size : seconds * 4) : 1;
    int at = 0;
    for (int i = 0; i < pieces; ++i) {
        const int end = i == pieces - 1 ? size : size * (i + 1) / pieces;
        DWORD written = 0;
        if (!WriteFile(file, bytes + at, (DWORD)(end - at), &written, NULL)) {
            return 1;
        }
        at = end;
        if (seconds > 0) {
            Sleep((DWORD)(seconds * 1000 / pieces));
        }
    }
    CloseHandle(file);
    return 0;
}
