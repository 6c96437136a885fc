// A preload library that logs every change a process makes to its
// environment: each call of setenv, putenv, unsetenv and clearenv, with
// whether it adds a variable and how many threads the process has then.
//
//   LD_PRELOAD=libveloria_envwritelog.so VELORIA_ENV_WRITE_LOG=FILE program
//
// One line a call, appended to FILE (nothing is logged without it):
//
//   pid=PID call=setenv name=NAME value=VALUE added=1 threads=N names=veloria,...
//
// `added` is 1 when the variable was not in the environment before the call
// (the calls that can move the environment's array), `threads` the entries
// of /proc/self/task at the call and `names` their names; the value has
// spaces, '%' and control characters as %XX. Calls the C library makes
// within itself are not seen.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

int logFile = -1;

__attribute__((constructor)) void openLog()
{
    const char *path = getenv("VELORIA_ENV_WRITE_LOG");
    if (path && *path)
        logFile = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

// The names of the process's threads, comma-separated, into `out`; returns
// how many there are.
int threadsOf(char *out, size_t size)
{
    int count = 0;
    size_t used = 0;
    out[0] = '\0';
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return -1;
    for (dirent *entry; (entry = readdir(tasks));) {
        if (entry->d_name[0] == '.')
            continue;
        ++count;
        char path[300];
        char name[32] = "?";
        std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", entry->d_name);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            const ssize_t length = read(fd, name, sizeof name - 1);
            close(fd);
            name[length > 0 ? length : 0] = '\0';
            name[std::strcspn(name, "\n")] = '\0';
            for (char *c = name; *c; ++c)
                if (*c == ' ' || *c == ',')
                    *c = '_';
        }
        const int written =
            std::snprintf(out + used, size - used, "%s%s", count > 1 ? "," : "", name);
        if (written > 0 && size_t(written) < size - used)
            used += size_t(written);
    }
    closedir(tasks);
    return count;
}

void encode(const char *value, char *out, size_t size)
{
    size_t used = 0;
    for (auto c = reinterpret_cast<const unsigned char *>(value); *c && used + 4 < size; ++c) {
        if (*c <= ' ' || *c == '%' || *c == 127)
            used += size_t(std::snprintf(out + used, size - used, "%%%02X", *c));
        else
            out[used++] = char(*c);
    }
    out[used] = '\0';
}

void note(const char *call, const char *name, size_t nameLength, const char *value, bool added)
{
    if (logFile < 0)
        return;
    char names[2048];
    const int threads = threadsOf(names, sizeof names);
    char shown[512];
    encode(value, shown, sizeof shown);
    char line[3000];
    const int length = std::snprintf(
        line, sizeof line, "pid=%d call=%s name=%.*s value=%s added=%d threads=%d names=%s\n",
        int(getpid()), call, int(nameLength), name, shown, added ? 1 : 0, threads, names);
    if (length > 0)
        (void)!write(logFile, line,
                     size_t(length) < sizeof line ? size_t(length) : sizeof line - 1);
}

bool isSet(const char *name, size_t length)
{
    char copy[512];
    if (length >= sizeof copy)
        return false;
    std::memcpy(copy, name, length);
    copy[length] = '\0';
    return getenv(copy) != nullptr;
}

template <typename Function>
Function next(const char *symbol)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, symbol));
}

} // namespace

extern "C" {

int setenv(const char *name, const char *value, int overwrite)
{
    static const auto real = next<int (*)(const char *, const char *, int)>("setenv");
    note("setenv", name, std::strlen(name), value, !isSet(name, std::strlen(name)));
    return real(name, value, overwrite);
}

int putenv(char *string)
{
    static const auto real = next<int (*)(char *)>("putenv");
    const char *equals = std::strchr(string, '=');
    const size_t length = equals ? size_t(equals - string) : std::strlen(string);
    // Without '=' glibc's putenv removes the variable.
    note("putenv", string, length, equals ? equals + 1 : "", equals && !isSet(string, length));
    return real(string);
}

int unsetenv(const char *name)
{
    static const auto real = next<int (*)(const char *)>("unsetenv");
    note("unsetenv", name, std::strlen(name), "", false);
    return real(name);
}

int clearenv()
{
    static const auto real = next<int (*)()>("clearenv");
    note("clearenv", "", 0, "", false);
    return real();
}

} // extern "C"
