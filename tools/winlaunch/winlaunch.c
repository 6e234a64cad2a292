/* wk-winlaunch.exe: starts one Windows program under Wine with exactly the command line
 * and working folder Watchkeep gives it, waits for its end and ends with its exit code.
 *
 * Wine builds a Windows command line from a Unix argument list its own way (quoting what
 * it likes, decoding with the session's locale), so Watchkeep never hands it the
 * program's arguments. It hands this launcher the line and the folder as hexadecimal
 * UTF-16LE text, plain ASCII that reaches it unchanged under any locale:
 *
 *     wine wk-winlaunch.exe LINE-HEX FOLDER-HEX|- SHOW-STATE
 *
 * The program is started with CreateProcessW, without a separate application name (the
 * program is the first word of the line), handles not inherited, the caller's
 * environment, the given show state. A start that fails writes one line to standard
 * error, "wk-winlaunch: start failed: error N: text", and ends with exit code 255.
 *
 * The program runs in a job that ends with the launcher while the program runs: when
 * Watchkeep stops a program that hangs, it stops the launcher, and the program goes with
 * it. */

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static int hexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') {
        return c - L'0';
    }
    if (c >= L'a' && c <= L'f') {
        return c - L'a' + 10;
    }
    if (c >= L'A' && c <= L'F') {
        return c - L'A' + 10;
    }
    return -1;
}

/* Decodes hexadecimal UTF-16LE text into a new string; NULL when it is not that. */
static wchar_t* decodeHex(const wchar_t* hex) {
    size_t length = wcslen(hex);
    if (length % 4 != 0) {
        return NULL;
    }
    wchar_t* text = calloc(length / 4 + 1, sizeof(wchar_t));
    if (!text) {
        return NULL;
    }
    for (size_t i = 0; i < length / 4; ++i) {
        int d[4];
        for (int k = 0; k < 4; ++k) {
            d[k] = hexDigit(hex[4 * i + k]);
            if (d[k] < 0) {
                free(text);
                return NULL;
            }
        }
        /* Little-endian: the low byte comes first. */
        text[i] = (wchar_t)((d[0] << 4 | d[1]) | (d[2] << 4 | d[3]) << 8);
    }
    return text;
}

static void reportStartFailure(DWORD error) {
    wchar_t message[512] = L"";
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error, 0,
                   message, sizeof message / sizeof message[0], NULL);
    /* One line: the system's text ends with a line break. */
    for (wchar_t* p = message; *p; ++p) {
        if (*p == L'\r' || *p == L'\n') {
            *p = L' ';
        }
    }
    fprintf(stderr, "wk-winlaunch: start failed: error %lu: %ls\n", (unsigned long)error, message);
    fflush(stderr);
}

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: wk-winlaunch.exe LINE-HEX FOLDER-HEX|- SHOW-STATE\n");
        return 255;
    }
    wchar_t* line = decodeHex(argv[1]);
    wchar_t* folder = wcscmp(argv[2], L"-") == 0 ? NULL : decodeHex(argv[2]);
    if (!line || !line[0] || (wcscmp(argv[2], L"-") != 0 && !folder)) {
        fprintf(stderr, "wk-winlaunch: the command line or folder is not hexadecimal UTF-16\n");
        return 255;
    }

    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_FORCEONFEEDBACK;
    startup.wShowWindow = (WORD)_wtoi(argv[3]);
    /* Closed only by the launcher's end, which then ends the program too. */
    HANDLE job = CreateJobObjectW(NULL, NULL);
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
        ZeroMemory(&limits, sizeof limits);
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                     sizeof limits)) {
            CloseHandle(job);
            job = NULL;
        }
    }
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof process);
    if (!CreateProcessW(NULL, line, NULL, NULL, FALSE, NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED,
                        NULL, folder, &startup, &process)) {
        reportStartFailure(GetLastError());
        return 255;
    }
    if (job) {
        AssignProcessToJobObject(job, process.hProcess);
    }
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 255;
    GetExitCodeProcess(process.hProcess, &code);
    if (job) {
        /* The program ended by itself: what it started in turn lives on, as it would
         * after a plain start. */
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION none;
        ZeroMemory(&none, sizeof none);
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &none, sizeof none);
        CloseHandle(job);
    }
    CloseHandle(process.hProcess);
    free(line);
    free(folder);
    ExitProcess(code);
}
