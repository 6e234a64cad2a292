/* Stands in for a site's Windows program (transcribeletter.exe, SWITCH.EXE, WMA2WAV.EXE,
 * WAV2WMA.exe, VAZUVURID.EXE): records what it was started with into NAME.record beside
 * itself (NAME being its own file name, UTF-8, one item a line): the raw command line
 * (GetCommandLineW), the argument count and each argument as CommandLineToArgvW splits
 * the line, and the current folder. When NAME.fail exists beside it, it writes that
 * file's first line to standard error and ends with exit code 3. */

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <stdio.h>
#include <wchar.h>

static void writeUtf8(HANDLE file, const wchar_t* text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char* bytes = HeapAlloc(GetProcessHeap(), 0, size > 0 ? size : 1);
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, size, NULL, NULL);
    DWORD written = 0;
    WriteFile(file, bytes, size > 1 ? size - 1 : 0, &written, NULL);
    WriteFile(file, "\n", 1, &written, NULL);
    HeapFree(GetProcessHeap(), 0, bytes);
}

int wmain(void) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    wchar_t* dot = wcsrchr(self, L'.');
    if (dot) {
        *dot = 0;
    }
    wchar_t record[MAX_PATH + 16];
    wchar_t fail[MAX_PATH + 16];
    swprintf(record, MAX_PATH + 16, L"%ls.record", self);
    swprintf(fail, MAX_PATH + 16, L"%ls.fail", self);

    HANDLE out = CreateFileW(record, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, NULL);
    if (out == INVALID_HANDLE_VALUE) {
        return 2;
    }
    const wchar_t* line = GetCommandLineW();
    writeUtf8(out, line);
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(line, &argc);
    wchar_t count[16];
    swprintf(count, 16, L"%d", argc);
    writeUtf8(out, count);
    for (int i = 0; i < argc; ++i) {
        writeUtf8(out, argv[i]);
    }
    wchar_t folder[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, folder);
    writeUtf8(out, folder);
    CloseHandle(out);

    HANDLE reason = CreateFileW(fail, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    if (reason != INVALID_HANDLE_VALUE) {
        char text[512] = "";
        DWORD got = 0;
        ReadFile(reason, text, sizeof text - 1, &got, NULL);
        CloseHandle(reason);
        text[got] = 0;
        fputs(text, stderr);
        fflush(stderr);
        return 3;
    }
    return 0;
}
