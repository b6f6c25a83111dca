/* A stand-in for a pack's tools as a native program, for Windows (and for Linux alike).
 *
 * It takes its behaviour from a file beside itself, named like the program with ".fake"
 * appended (uploadtool.exe -> uploadtool.exe.fake), which the tests' FakeTool writes from
 * the same settings it renders as a shell script on Linux. One line a setting: a key, a
 * blank and the value as hexadecimal UTF-8 (so that any text survives):
 *
 *   log L       append a separator line and then every argument, one a line, to file L
 *   counter C   file C counts the runs; run N takes the Nth exit code
 *   codes ...   exit codes (decimal, blank-separated); the last one repeats;
 *               -1 hangs, -2 waits for the release file and exits 0, -3 crashes
 *   release R   the release file
 *   childpid P  where a child's process id is written (P.new, then renamed)
 *   writelast T write T to the file named by the last argument
 *   out T       a line of standard output
 *   err T       a line of standard error
 *   waitfile W  after the lines above, wait until W exists ...
 *   after T     ... then print this line
 *   hang 1      hang once everything has been printed
 *   hangchild 1 every hang is a child process that this one waits for
 *   leaveschild 1  leave a child running at the end
 *
 * Started with the single argument "--fake-child" it only sleeps until it is killed.
 */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#define MAX_LINES 256
#define RUN_SEPARATOR "@@@ faketool run @@@"

enum { Hang = -1, Release = -2, Crash = -3 };

struct behaviour {
    char *log, *counter, *release, *childpid, *writelast, *waitfile;
    char *out[MAX_LINES], *err[MAX_LINES], *after[MAX_LINES];
    int outs, errs, afters;
    int codes[64];
    int ncodes;
    int hang, hangchild, leaveschild;
};

static char *decodeHex(const char *hex)
{
    size_t length = strlen(hex) / 2, i;
    char *text = malloc(length + 1);
    if (!text)
        exit(120);
    for (i = 0; i < length; ++i) {
        unsigned int byte = 0;
        sscanf(hex + 2 * i, "%2x", &byte);
        text[i] = (char)byte;
    }
    text[length] = '\0';
    return text;
}

#ifdef _WIN32
static wchar_t *wide(const char *utf8)
{
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, NULL, 0);
    wchar_t *text = malloc(sizeof(wchar_t) * (size_t)(size > 0 ? size : 1));
    if (!text)
        exit(120);
    if (size <= 0)
        text[0] = 0;
    else
        MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text, size);
    return text;
}

static char *narrow(const wchar_t *text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char *utf8 = malloc((size_t)(size > 0 ? size : 1));
    if (!utf8)
        exit(120);
    if (size <= 0)
        utf8[0] = 0;
    else
        WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, size, NULL, NULL);
    return utf8;
}
#endif

static FILE *openFile(const char *path, const char *mode)
{
#ifdef _WIN32
    wchar_t *widePath = wide(path), *wideMode = wide(mode);
    FILE *file = _wfopen(widePath, wideMode);
    free(widePath);
    free(wideMode);
    return file;
#else
    return fopen(path, mode);
#endif
}

static int fileExists(const char *path)
{
    FILE *file = openFile(path, "rb");
    if (!file)
        return 0;
    fclose(file);
    return 1;
}

static void pause20ms(void)
{
#ifdef _WIN32
    Sleep(20);
#else
    usleep(20000);
#endif
}

static void sleepForever(void)
{
    for (;;) {
#ifdef _WIN32
        Sleep(INFINITE);
#else
        pause();
#endif
    }
}

static int renameOver(const char *from, const char *to)
{
#ifdef _WIN32
    wchar_t *wideFrom = wide(from), *wideTo = wide(to);
    int done = MoveFileExW(wideFrom, wideTo, MOVEFILE_REPLACE_EXISTING) != 0;
    free(wideFrom);
    free(wideTo);
    return done;
#else
    return rename(from, to) == 0;
#endif
}

static void readBehaviour(const char *path, struct behaviour *b)
{
    char line[65536];
    FILE *file = openFile(path, "rb");
    memset(b, 0, sizeof *b);
    b->codes[0] = 0;
    b->ncodes = 1;
    if (!file) {
        fprintf(stderr, "faketool: no behaviour file %s\n", path);
        exit(121);
    }
    while (fgets(line, sizeof line, file)) {
        char *value = strchr(line, ' ');
        size_t length = strlen(line);
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
            line[--length] = '\0';
        if (!value)
            continue;
        *value++ = '\0';
        if (!strcmp(line, "codes")) {
            char *rest = value;
            b->ncodes = 0;
            while (*rest && b->ncodes < 64) {
                char *end = NULL;
                long code = strtol(rest, &end, 10);
                if (end == rest)
                    break;
                b->codes[b->ncodes++] = (int)code;
                rest = end;
            }
            if (b->ncodes == 0)
                b->codes[b->ncodes++] = 0;
            continue;
        }
        if (!strcmp(line, "log"))
            b->log = decodeHex(value);
        else if (!strcmp(line, "counter"))
            b->counter = decodeHex(value);
        else if (!strcmp(line, "release"))
            b->release = decodeHex(value);
        else if (!strcmp(line, "childpid"))
            b->childpid = decodeHex(value);
        else if (!strcmp(line, "writelast"))
            b->writelast = decodeHex(value);
        else if (!strcmp(line, "waitfile"))
            b->waitfile = decodeHex(value);
        else if (!strcmp(line, "out") && b->outs < MAX_LINES)
            b->out[b->outs++] = decodeHex(value);
        else if (!strcmp(line, "err") && b->errs < MAX_LINES)
            b->err[b->errs++] = decodeHex(value);
        else if (!strcmp(line, "after") && b->afters < MAX_LINES)
            b->after[b->afters++] = decodeHex(value);
        else if (!strcmp(line, "hang"))
            b->hang = atoi(value);
        else if (!strcmp(line, "hangchild"))
            b->hangchild = atoi(value);
        else if (!strcmp(line, "leaveschild"))
            b->leaveschild = atoi(value);
    }
    fclose(file);
}

/* This program's own path, as it was started. */
static char *ownPath(const char *argv0)
{
#ifdef _WIN32
    wchar_t path[32768];
    DWORD size = GetModuleFileNameW(NULL, path, 32768);
    (void)argv0;
    if (size == 0 || size >= 32768)
        exit(122);
    return narrow(path);
#else
    char *copy = malloc(strlen(argv0) + 1);
    if (!copy)
        exit(120);
    strcpy(copy, argv0);
    return copy;
#endif
}

/* Starts a sleeping copy of this program and writes its process id to the child file. */
static void startChild(const char *self, const struct behaviour *b)
{
    char newPath[4096];
    FILE *file;
    unsigned long pid;
#ifdef _WIN32
    STARTUPINFOW startup;
    PROCESS_INFORMATION info;
    wchar_t *wideSelf = wide(self);
    size_t length = wcslen(wideSelf) + 32;
    wchar_t *commandLine = malloc(sizeof(wchar_t) * length);
    if (!commandLine)
        exit(120);
    swprintf(commandLine, length, L"\"%ls\" --fake-child", wideSelf);
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessW(wideSelf, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &info))
        exit(123);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    pid = info.dwProcessId;
    free(commandLine);
    free(wideSelf);
#else
    pid_t child = fork();
    (void)self;
    if (child < 0)
        exit(123);
    if (child == 0)
        sleepForever();
    pid = (unsigned long)child;
#endif
    if (!b->childpid)
        return;
    snprintf(newPath, sizeof newPath, "%s.new", b->childpid);
    file = openFile(newPath, "wb");
    if (!file)
        return;
    fprintf(file, "%lu\n", pid);
    fclose(file);
    renameOver(newPath, b->childpid);
}

static void hang(const char *self, const struct behaviour *b)
{
    if (b->hangchild)
        startChild(self, b);
    sleepForever();
}

static void printLines(FILE *stream, char **lines, int count)
{
    int i;
    for (i = 0; i < count; ++i)
        fprintf(stream, "%s\n", lines[i]);
    fflush(stream);
}

static int run(int argc, char **argv)
{
    struct behaviour b;
    char behaviourPath[4096];
    char *self = ownPath(argv[0]);
    int runNumber = 0, code, i;
    FILE *file;

    if (argc == 2 && !strcmp(argv[1], "--fake-child"))
        sleepForever();

    snprintf(behaviourPath, sizeof behaviourPath, "%s.fake", self);
    readBehaviour(behaviourPath, &b);

    if (b.log && (file = openFile(b.log, "ab"))) {
        fprintf(file, "%s\n", RUN_SEPARATOR);
        for (i = 1; i < argc; ++i)
            fprintf(file, "%s\n", argv[i]);
        fclose(file);
    }
    if (b.counter) {
        if ((file = openFile(b.counter, "rb"))) {
            if (fscanf(file, "%d", &runNumber) != 1)
                runNumber = 0;
            fclose(file);
        }
        if ((file = openFile(b.counter, "wb"))) {
            fprintf(file, "%d\n", runNumber + 1);
            fclose(file);
        }
    }
    if (runNumber >= b.ncodes)
        runNumber = b.ncodes - 1;

    if (b.writelast && argc > 1 && (file = openFile(argv[argc - 1], "wb"))) {
        fputs(b.writelast, file);
        fclose(file);
    }
    printLines(stdout, b.out, b.outs);
    printLines(stderr, b.err, b.errs);
    if (b.waitfile) {
        while (!fileExists(b.waitfile))
            pause20ms();
        printLines(stdout, b.after, b.afters);
    }
    if (b.hang)
        hang(self, &b);
    if (b.leaveschild)
        startChild(self, &b);

    code = b.codes[runNumber];
    switch (code) {
    case Hang:
        hang(self, &b);
        break;
    case Release:
        while (!b.release || !fileExists(b.release))
            pause20ms();
        return 0;
    case Crash:
#ifdef _WIN32
        /* An exception code: Qt reports such an end as a crash. */
        TerminateProcess(GetCurrentProcess(), 0xC0000005u);
#else
        kill(getpid(), SIGKILL);
#endif
        break;
    default:
        break;
    }
    return code;
}

#ifdef _WIN32
/* Arguments as the system gives them, in UTF-8 like the rest of the program. */
int wmain(int argc, wchar_t **wargv)
{
    char **argv = malloc(sizeof(char *) * (size_t)(argc + 1));
    int i;
    if (!argv)
        return 120;
    for (i = 0; i < argc; ++i)
        argv[i] = narrow(wargv[i]);
    argv[argc] = NULL;
    return run(argc, argv);
}
#else
int main(int argc, char **argv)
{
    return run(argc, argv);
}
#endif
