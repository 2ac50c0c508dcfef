/* A card host in C, with no C++ in the process: loads a driver library,
 * takes its function directory, binds EAD and NEAD through it and reads
 * channel 0 until it has a value (an MY77 needs a frame first).
 *
 *     c_host LIBRARY.so      prints "VALUE [NAME]" of EAD0
 */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

typedef void (*AnyFunction)(void);

struct DirectoryEntry {
  const char* signature;
  AnyFunction function;
};

typedef const struct DirectoryEntry* (*Directory)(short);
typedef double (*ChannelDouble)(short);
typedef const char* (*ChannelName)(short);

enum { kEntries = 15, kFilled = 14 };

static AnyFunction Bind(const struct DirectoryEntry* directory, const char* signature) {
  for (int i = 0; i < kFilled; ++i) {
    if (strcmp(directory[i].signature, signature) == 0) return directory[i].function;
  }
  return NULL;
}

/* A C++ runtime in the process would have come with the library. */
static int CarriesCppRuntime(void) {
  FILE* maps = fopen("/proc/self/maps", "r");
  if (maps == NULL) return 0;
  char line[4096];
  int found = 0;
  while (fgets(line, sizeof line, maps) != NULL) {
    if (strstr(line, "libstdc++") != NULL || strstr(line, "libgcc_s") != NULL) found = 1;
  }
  fclose(maps);
  return found;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: c_host LIBRARY.so\n");
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "c_host: %s\n", dlerror());
    return 1;
  }
  if (CarriesCppRuntime()) {
    fprintf(stderr, "c_host: loading %s brought a C++ runtime into the process\n", argv[1]);
    return 1;
  }
  /* dlsym gives an object pointer; POSIX lets it hold a function's address. */
  void* symbol = dlsym(library, "DLLFUNCTIONDIRECTORY");
  Directory directoryOf = NULL;
  memcpy(&directoryOf, &symbol, sizeof directoryOf);
  if (directoryOf == NULL) {
    fprintf(stderr, "c_host: no DLLFUNCTIONDIRECTORY in %s\n", argv[1]);
    return 1;
  }
  const struct DirectoryEntry* directory = directoryOf(0);
  for (int i = 0; i < kFilled; ++i) {
    if (directory[i].signature == NULL || directory[i].function == NULL) {
      fprintf(stderr, "c_host: directory entry %d is empty\n", i + 1);
      return 1;
    }
  }
  if (directory[kEntries - 1].signature != NULL || directory[kEntries - 1].function != NULL) {
    fprintf(stderr, "c_host: the directory's last entry is not two null pointers\n");
    return 1;
  }
  ChannelDouble ead = (ChannelDouble)Bind(directory, "PURE PASCAL double EAD(int)");
  ChannelName nead = (ChannelName)Bind(directory, "PURE PASCAL asciiz NEAD(int)");
  if (ead == NULL || nead == NULL) {
    fprintf(stderr, "c_host: the directory lists no EAD or NEAD\n");
    return 1;
  }
  double value = -777.0;
  const struct timespec pause = {0, 50 * 1000 * 1000};
  for (int tries = 0; tries < 60 && value == -777.0; ++tries) {
    value = ead(0);
    if (value == -777.0) nanosleep(&pause, NULL);
  }
  printf("%.6g [%s]\n", value, nead(0));
  dlclose(library);
  return 0;
}
