/* A program's start as the screen shows it, measured from outside: started
 * before the program, this waits for the first top-level window that names
 * its process (_NET_WM_PID) to be mapped, then reads that window's pixels
 * until they have been still for a while.
 *
 * Prints one line per event, times in ms of the wall clock (the clock the
 * launch stamp and the page's timeOrigin use):
 *   mapped <pid> <window> <ms>   the window is mapped
 *   drawn <ms>                   the first reading that is not one flat colour
 *   settled <ms> <changes>       the last change before `quiet` ms of stillness
 *                                (or the time limit), and how many readings changed
 *   timeout                      no window within the time limit
 *
 *   bench_window_watch [quiet ms] [limit ms]      (defaults 800 and 20000)
 *
 * The window is read whole through shared memory every 4 ms; a program that
 * blinks a caret never settles, so the benchmark turns blinking off. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

static double wall_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static void pause_us(long us) {
  struct timespec ts = {us / 1000000, (us % 1000000) * 1000};
  nanosleep(&ts, NULL);
}

static int ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0; /* windows come and go while we look at them */
}

static long pid_of(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = NULL;
  long pid = 0;
  Atom prop = XInternAtom(d, "_NET_WM_PID", False);
  if (XGetWindowProperty(d, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data && count == 1 && format == 32)
    pid = (long)*(unsigned long*)data;
  if (data) XFree(data);
  return pid;
}

/* One reading of the whole window, through shared memory. */
typedef struct {
  XImage* image;
  XShmSegmentInfo shm;
  size_t size;
} Shot;

static int shot_open(Display* d, Shot* s, const XWindowAttributes* a) {
  memset(s, 0, sizeof *s);
  s->image = XShmCreateImage(d, a->visual, (unsigned)a->depth, ZPixmap, NULL, &s->shm, (unsigned)a->width,
                             (unsigned)a->height);
  if (!s->image) return 0;
  s->size = (size_t)s->image->bytes_per_line * (size_t)s->image->height;
  s->shm.shmid = shmget(IPC_PRIVATE, s->size, IPC_CREAT | 0600);
  if (s->shm.shmid < 0) {
    XDestroyImage(s->image);
    s->image = NULL;
    return 0;
  }
  s->shm.shmaddr = s->image->data = shmat(s->shm.shmid, NULL, 0);
  s->shm.readOnly = False;
  XShmAttach(d, &s->shm);
  XSync(d, False);
  shmctl(s->shm.shmid, IPC_RMID, NULL); /* freed once both sides detach */
  return 1;
}

static void shot_close(Display* d, Shot* s) {
  if (!s->image) return;
  XShmDetach(d, &s->shm);
  XDestroyImage(s->image);
  shmdt(s->shm.shmaddr);
  s->image = NULL;
}

/* The window is one flat colour (nothing drawn yet, or only a background). */
static int flat(const XImage* img) {
  const unsigned char* row0 = (const unsigned char*)img->data;
  int bpp = img->bits_per_pixel / 8;
  for (int y = 0; y < img->height; y += 2) {
    const unsigned char* row = row0 + (size_t)y * (size_t)img->bytes_per_line;
    for (int x = 0; x < img->width; x += 2)
      if (memcmp(row + (size_t)x * (size_t)bpp, row0, (size_t)bpp) != 0) return 0;
  }
  return 1;
}

int main(int argc, char** argv) {
  double quiet = argc > 1 ? atof(argv[1]) : 800;
  double limit = argc > 2 ? atof(argv[2]) : 20000;
  setvbuf(stdout, NULL, _IOLBF, 0);
  Display* d = XOpenDisplay(NULL);
  if (!d || !XShmQueryExtension(d)) {
    fprintf(stderr, "window_watch: no display with the shared memory extension\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);
  XSync(d, False);
  printf("watching\n");

  /* Top-level windows are created as children of the root; a window manager
   * reparents them later, so each one's own map is watched on the window. */
  double start = wall_ms();
  Window target = 0;
  while (!target) {
    if (wall_ms() - start > limit) {
      printf("timeout\n");
      return 1;
    }
    if (!XPending(d)) {
      pause_us(500);
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == CreateNotify && !e.xcreatewindow.override_redirect) {
      XSelectInput(d, e.xcreatewindow.window, StructureNotifyMask);
    } else if (e.type == MapNotify && !e.xmap.override_redirect) {
      long pid = pid_of(d, e.xmap.window);
      if (pid > 0) {
        target = e.xmap.window;
        printf("mapped %ld %lu %.3f\n", pid, (unsigned long)target, wall_ms());
      }
    }
  }

  Shot shot = {0};
  char* last = NULL;
  int drawn = 0, changes = 0;
  double last_change = wall_ms();
  start = last_change;
  while (wall_ms() - start < limit) {
    double t = wall_ms();
    /* A window whose size changed after its map is read at its new size. */
    if (!shot.image || !XShmGetImage(d, target, shot.image, 0, 0, AllPlanes)) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, target, &a) && a.map_state == IsViewable &&
          (!shot.image || a.width != shot.image->width || a.height != shot.image->height)) {
        shot_close(d, &shot);
        free(last);
        last = NULL;
        if (shot_open(d, &shot, &a)) last = calloc(1, shot.size);
      }
      pause_us(4000);
      continue;
    }
    if (last && memcmp(last, shot.image->data, shot.size) != 0) {
      memcpy(last, shot.image->data, shot.size);
      last_change = t;
      changes++;
      if (!drawn && !flat(shot.image)) {
        drawn = 1;
        printf("drawn %.3f\n", t);
      }
    }
    if (drawn && t - last_change >= quiet) break;
    pause_us(4000);
  }
  printf("settled %.3f %d\n", last_change, changes);
  shot_close(d, &shot);
  free(last);
  XCloseDisplay(d);
  return 0;
}
