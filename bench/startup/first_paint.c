// Starts a program and measures, from outside, how long it takes to paint its window and how much
// memory its own process holds then.
//
// The clock starts in the child right before exec. The parent then reads a few pixels of the X
// screen about once a millisecond until every one of them shows the expected colour: the window
// is placed at the screen's top-left corner (no window manager runs), so the points name places
// inside it. At the paint it notes the CPU time used so far by the program's process and by the
// web engine's processes. After the paint it waits a settling time, reads VmRSS and VmHWM of the
// program's process (its own process only; the web engine's processes are counted apart), and ends
// the program and every process it started.
//
// usage: first_paint [--colour RRGGBB] [--point X,Y]... [--settle-ms N] [--timeout-ms N]
//                    -- PROGRAM [ARGUMENT...]
// prints one line: paint_ms=... pid=... cpu_ms=... helpers_cpu_ms=... rss_kb=... hwm_kb=...
//                  helpers_rss_kb=...
// exit status: 0 measured, 1 no paint before the timeout or the program ended, 2 bad usage.
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kMaxPoints = 8, kMaxHelpers = 64 };

typedef struct {
  int x;
  int y;
} Point;

static double nowMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec * 1e3 + (double)now.tv_nsec / 1e6;
}

static void sleepMs(double ms) {
  const long long ns = (long long)(ms * 1e6);
  struct timespec pause = {(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

static int parseNumber(const char* text, long* value) {
  char* end = NULL;
  errno = 0;
  *value = strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0';
}

// "Name:   1234 kB" from /proc/PID/status, or -1.
static long statusField(pid_t pid, const char* name) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* file = fopen(path, "r");
  if (file == NULL) {
    return -1;
  }
  char line[256];
  long value = -1;
  const size_t length = strlen(name);
  while (fgets(line, sizeof line, file) != NULL) {
    if (strncmp(line, name, length) == 0 && line[length] == ':') {
      value = strtol(line + length + 1, NULL, 10);
      break;
    }
  }
  fclose(file);
  return value;
}

static pid_t parentOf(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  FILE* file = fopen(path, "r");
  if (file == NULL) {
    return -1;
  }
  char buffer[1024];
  size_t size = fread(buffer, 1, sizeof buffer - 1, file);
  fclose(file);
  buffer[size] = '\0';
  // The command name may hold spaces and parentheses; the fields after it follow the last ')'.
  const char* close = strrchr(buffer, ')');
  char state = 0;
  int parent = -1;
  if (close == NULL || sscanf(close + 1, " %c %d", &state, &parent) != 2) {
    return -1;
  }
  return (pid_t)parent;
}

// Every process descended from `root` (the web engine's processes and the sandbox around them).
static int findHelpers(pid_t root, pid_t* helpers) {
  int count = 0;
  helpers[count++] = root;
  int grew = 1;
  while (grew) {
    grew = 0;
    DIR* proc = opendir("/proc");
    if (proc == NULL) {
      break;
    }
    struct dirent* entry;
    while ((entry = readdir(proc)) != NULL && count < kMaxHelpers) {
      long number;
      if (!parseNumber(entry->d_name, &number)) {
        continue;
      }
      const pid_t pid = (pid_t)number;
      const pid_t parent = parentOf(pid);
      int known = 0;
      int parentKnown = 0;
      for (int index = 0; index < count; ++index) {
        known |= helpers[index] == pid;
        parentKnown |= helpers[index] == parent;
      }
      if (!known && parentKnown) {
        helpers[count++] = pid;
        grew = 1;
      }
    }
    closedir(proc);
  }
  // The first entry is the program itself.
  for (int index = 1; index < count; ++index) {
    helpers[index - 1] = helpers[index];
  }
  return count - 1;
}

// Ends the program and its helpers by their ids, then reaps them: this process is their
// sub-reaper, so helpers orphaned by the program come back to it.
static void endAll(pid_t program) {
  pid_t helpers[kMaxHelpers];
  const int count = findHelpers(program, helpers);
  kill(program, SIGTERM);
  for (int index = 0; index < count; ++index) {
    kill(helpers[index], SIGTERM);
  }
  const double deadline = nowMs() + 5000;
  for (;;) {
    const pid_t done = waitpid(-1, NULL, WNOHANG);
    if (done < 0 && errno == ECHILD) {
      return;
    }
    if (done > 0) {
      continue;
    }
    if (nowMs() > deadline) {
      break;
    }
    sleepMs(5);
  }
  kill(program, SIGKILL);
  for (int index = 0; index < count; ++index) {
    kill(helpers[index], SIGKILL);
  }
  while (waitpid(-1, NULL, 0) > 0 || errno == EINTR) {
  }
}

// CPU time that a process has used so far, all its threads together, ended ones too; -1 if gone.
static double cpuMs(pid_t pid) {
  clockid_t clock;
  struct timespec used;
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0) {
    return -1;
  }
  return (double)used.tv_sec * 1e3 + (double)used.tv_nsec / 1e6;
}

static double helpersCpuMs(pid_t program) {
  pid_t helpers[kMaxHelpers];
  const int count = findHelpers(program, helpers);
  double total = 0;
  for (int index = 0; index < count; ++index) {
    const double used = cpuMs(helpers[index]);
    total += used > 0 ? used : 0;
  }
  return total;
}

static unsigned long pixelAt(Display* display, Window root, Point point) {
  XImage* image = XGetImage(display, root, point.x, point.y, 1, 1, AllPlanes, ZPixmap);
  if (image == NULL) {
    return ~0UL;
  }
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return pixel;
}

// The screen's pixel value for an RGB colour (a TrueColor visual, as Xvfb's default one is).
static unsigned long pixelFor(Visual* visual, unsigned long rgb) {
  unsigned long pixel = 0;
  const unsigned long masks[3] = {visual->red_mask, visual->green_mask, visual->blue_mask};
  for (int channel = 0; channel < 3; ++channel) {
    const unsigned long value = (rgb >> (16 - 8 * channel)) & 0xff;
    unsigned long mask = masks[channel];
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
      mask >>= 1;
      ++shift;
    }
    int bits = 0;
    while ((mask >> bits) & 1) {
      ++bits;
    }
    pixel |= (bits >= 8 ? value << (bits - 8) : value >> (8 - bits)) << shift;
  }
  return pixel;
}

static int usage(const char* name) {
  fprintf(stderr,
          "usage: %s [--colour RRGGBB] [--point X,Y]... [--settle-ms N] [--timeout-ms N] -- "
          "PROGRAM [ARGUMENT...]\n",
          name);
  return 2;
}

int main(int argc, char** argv) {
  unsigned long colour = 0xf1f1f1;
  Point points[kMaxPoints];
  int pointCount = 0;
  long settleMs = 2000;
  long timeoutMs = 30000;
  int first = 1;
  for (; first < argc; ++first) {
    const char* option = argv[first];
    if (strcmp(option, "--") == 0) {
      ++first;
      break;
    }
    if (first + 1 >= argc) {
      return usage(argv[0]);
    }
    const char* value = argv[++first];
    if (strcmp(option, "--colour") == 0) {
      char* end = NULL;
      colour = strtoul(value, &end, 16);
      if (strlen(value) != 6 || *end != '\0') {
        return usage(argv[0]);
      }
    } else if (strcmp(option, "--point") == 0) {
      if (pointCount == kMaxPoints ||
          sscanf(value, "%d,%d", &points[pointCount].x, &points[pointCount].y) != 2) {
        return usage(argv[0]);
      }
      ++pointCount;
    } else if (strcmp(option, "--settle-ms") == 0) {
      if (!parseNumber(value, &settleMs) || settleMs < 0) {
        return usage(argv[0]);
      }
    } else if (strcmp(option, "--timeout-ms") == 0) {
      if (!parseNumber(value, &timeoutMs) || timeoutMs <= 0) {
        return usage(argv[0]);
      }
    } else {
      return usage(argv[0]);
    }
  }
  if (first >= argc) {
    return usage(argv[0]);
  }
  if (pointCount == 0) {
    // Inside a 1280 x 840 window at the top-left corner, away from the centred notice.
    points[pointCount++] = (Point){8, 8};
    points[pointCount++] = (Point){1270, 830};
  }

  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "first_paint: cannot open the display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const unsigned long wanted = pixelFor(DefaultVisual(display, screen), colour);
  for (int index = 0; index < pointCount; ++index) {
    if (pixelAt(display, root, points[index]) == wanted) {
      fprintf(stderr,
              "first_paint: the screen already shows the colour; is another window open?\n");
      return 1;
    }
  }

  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    perror("first_paint: prctl");
    return 1;
  }
  // The child notes the start time right before exec; the page is shared with the parent.
  double* start =
      mmap(NULL, sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) {
    perror("first_paint: mmap");
    return 1;
  }
  *start = 0;
  fflush(NULL);
  const pid_t program = fork();
  if (program < 0) {
    perror("first_paint: fork");
    return 1;
  }
  if (program == 0) {
    close(ConnectionNumber(display));
    *start = nowMs();
    execvp(argv[first], argv + first);
    perror("first_paint: exec");
    _exit(127);
  }

  double paintMs = -1;
  double paintCpuMs = -1;
  double paintHelpersCpuMs = -1;
  const double deadline = nowMs() + (double)timeoutMs;
  while (nowMs() < deadline) {
    int painted = 1;
    for (int index = 0; index < pointCount && painted; ++index) {
      painted = pixelAt(display, root, points[index]) == wanted;
    }
    if (painted) {
      paintMs = nowMs() - *start;
      paintCpuMs = cpuMs(program);
      paintHelpersCpuMs = helpersCpuMs(program);
      break;
    }
    if (waitpid(program, NULL, WNOHANG) == program) {
      fprintf(stderr, "first_paint: %s ended before painting\n", argv[first]);
      endAll(program);
      return 1;
    }
    sleepMs(1);
  }
  if (paintMs < 0) {
    fprintf(stderr, "first_paint: no paint within %ld ms\n", timeoutMs);
    endAll(program);
    return 1;
  }

  sleepMs((double)settleMs);
  const long rss = statusField(program, "VmRSS");
  const long hwm = statusField(program, "VmHWM");
  pid_t helpers[kMaxHelpers];
  const int helperCount = findHelpers(program, helpers);
  long helpersRss = 0;
  for (int index = 0; index < helperCount; ++index) {
    const long value = statusField(helpers[index], "VmRSS");
    helpersRss += value > 0 ? value : 0;
  }
  endAll(program);
  XCloseDisplay(display);
  if (rss < 0 || hwm < 0) {
    fprintf(stderr, "first_paint: %s ended before its memory was read\n", argv[first]);
    return 1;
  }
  printf(
      "paint_ms=%.1f pid=%d cpu_ms=%.1f helpers_cpu_ms=%.1f rss_kb=%ld hwm_kb=%ld "
      "helpers_rss_kb=%ld\n",
      paintMs, (int)program, paintCpuMs, paintHelpersCpuMs, rss, hwm, helpersRss);
  return 0;
}
