/* Keystroke to screen, measured from outside the program: a real X key
 * event (XTest) goes to the focused window, and the time runs until the
 * pixels of a box of the screen differ from what they were before the key.
 *
 * Reads commands from stdin, one a line, and answers each with one line:
 *   type <window> <x> <y> <w> <h> <keys> <count>
 *     raises and focuses <window>, then for each key: waits until the box is
 *     still (no change for 50 ms), waits a random 0-17 ms so keys land at
 *     random points of the frame clock, reads the box, presses and releases
 *     the key and polls the box until it differs. Answers the latencies in ms
 *     separated by blanks ("-1" for a key whose change did not come in 2 s).
 *     <keys> is a keysym name ("x"), a chord of them held together
 *     ("Control_L+End"), or chords separated by commas, taken in turn
 *     ("Control_L+End,Control_L+Home": a jump to the end, then back).
 *   shot <window> <file>
 *     writes what <window> shows as a binary PPM (for looking at the frame).
 *   quit
 * Box coordinates are relative to <window>. The box is read through shared
 * memory, so polling it costs the X server little beside the programs. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static void pause_us(long us) {
  struct timespec ts = {us / 1000000, (us % 1000000) * 1000};
  nanosleep(&ts, NULL);
}

/* One box read into shared memory; `copy` keeps the reading to compare against. */
typedef struct {
  XImage* image;
  XShmSegmentInfo shm;
  size_t size;
  char* copy;
} Box;

static int box_open(Display* d, Box* b, int width, int height) {
  memset(b, 0, sizeof *b);
  int screen = DefaultScreen(d);
  b->image = XShmCreateImage(d, DefaultVisual(d, screen), (unsigned)DefaultDepth(d, screen), ZPixmap, NULL, &b->shm,
                             (unsigned)width, (unsigned)height);
  if (!b->image) return 0;
  b->size = (size_t)b->image->bytes_per_line * (size_t)b->image->height;
  b->shm.shmid = shmget(IPC_PRIVATE, b->size, IPC_CREAT | 0600);
  if (b->shm.shmid < 0) return 0;
  b->shm.shmaddr = b->image->data = shmat(b->shm.shmid, NULL, 0);
  b->shm.readOnly = False;
  if (!XShmAttach(d, &b->shm)) return 0;
  XSync(d, False);
  shmctl(b->shm.shmid, IPC_RMID, NULL); /* freed once both sides detach */
  b->copy = malloc(b->size);
  return b->copy != NULL;
}

static void box_close(Display* d, Box* b) {
  if (!b->image) return;
  XShmDetach(d, &b->shm);
  XDestroyImage(b->image);
  shmdt(b->shm.shmaddr);
  free(b->copy);
  b->image = NULL;
}

static int box_read(Display* d, Box* b, Window w, int x, int y) {
  return XShmGetImage(d, w, b->image, x, y, AllPlanes);
}
static void box_keep(Box* b) { memcpy(b->copy, b->image->data, b->size); }
static int box_changed(const Box* b) { return memcmp(b->copy, b->image->data, b->size) != 0; }

/* Until the box has not changed for `quiet_ms` (at most `limit_ms`); the last reading is kept. */
static void settle(Display* d, Box* b, Window w, int x, int y, double quiet_ms, double limit_ms) {
  box_read(d, b, w, x, y);
  box_keep(b);
  double since = now_ms(), start = since;
  while (now_ms() - since < quiet_ms && now_ms() - start < limit_ms) {
    pause_us(2000);
    box_read(d, b, w, x, y);
    if (box_changed(b)) {
      since = now_ms();
      box_keep(b);
    }
  }
}

static int shot(Display* d, Window w, const char* path) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return 0;
  XImage* img = XGetImage(d, w, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
  FILE* f = img ? fopen(path, "wb") : NULL;
  if (!f) {
    if (img) XDestroyImage(img);
    return 0;
  }
  fprintf(f, "P6\n%d %d\n255\n", a.width, a.height);
  for (int y = 0; y < a.height; y++)
    for (int x = 0; x < a.width; x++) {
      unsigned long px = XGetPixel(img, x, y);
      unsigned char rgb[3] = {(unsigned char)((px & img->red_mask) >> 16), (unsigned char)((px & img->green_mask) >> 8),
                              (unsigned char)(px & img->blue_mask)};
      fwrite(rgb, 1, 3, f);
    }
  fclose(f);
  XDestroyImage(img);
  return 1;
}

/* Up to 8 chords of up to 4 keys each, pressed in order and released in reverse. */
enum { kMaxChords = 8, kMaxChordKeys = 4 };
typedef struct {
  KeyCode codes[kMaxChords][kMaxChordKeys];
  int sizes[kMaxChords];
  int count;
} Keys;

/* Parses "a+b,c" into chords; answers the name that has no key, or NULL. */
static const char* keys_parse(Display* d, char* text, Keys* keys) {
  memset(keys, 0, sizeof *keys);
  for (char* chord = strtok(text, ","); chord; chord = strtok(NULL, ",")) {
    if (keys->count == kMaxChords) return "too many chords";
    char* rest = chord;
    for (char* name = strsep(&rest, "+"); name; name = strsep(&rest, "+")) {
      KeySym sym = XStringToKeysym(name);
      KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
      if (!code || keys->sizes[keys->count] == kMaxChordKeys) return name;
      keys->codes[keys->count][keys->sizes[keys->count]++] = code;
    }
    keys->count++;
  }
  return keys->count ? NULL : "no keys";
}

static void keys_send(Display* d, const Keys* keys, int index) {
  const KeyCode* codes = keys->codes[index % keys->count];
  const int size = keys->sizes[index % keys->count];
  for (int i = 0; i < size; i++) XTestFakeKeyEvent(d, codes[i], True, CurrentTime);
  for (int i = size - 1; i >= 0; i--) XTestFakeKeyEvent(d, codes[i], False, CurrentTime);
  XFlush(d);
}

static void focus(Display* d, Window w) {
  XRaiseWindow(d, w);
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
}

int main(void) {
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "keys_to_screen: cannot open the display\n");
    return 2;
  }
  int ev, err, major, minor;
  if (!XTestQueryExtension(d, &ev, &err, &major, &minor)) {
    fprintf(stderr, "keys_to_screen: the display has no XTest\n");
    return 2;
  }
  if (!XShmQueryExtension(d)) {
    fprintf(stderr, "keys_to_screen: the display has no shared memory extension\n");
    return 2;
  }
  srand((unsigned)time(NULL));
  char line[512];
  setvbuf(stdout, NULL, _IOLBF, 0);
  while (fgets(line, sizeof line, stdin)) {
    unsigned long window;
    int x, y, w, h, count;
    char keyname[256];
    if (strncmp(line, "quit", 4) == 0) break;
    char path[400];
    if (sscanf(line, "shot %lu %399s", &window, path) == 2) {
      printf(shot(d, (Window)window, path) ? "ok\n" : "error: no shot\n");
      continue;
    }
    if (sscanf(line, "type %lu %d %d %d %d %255s %d", &window, &x, &y, &w, &h, keyname, &count) != 7) {
      printf("error: bad command\n");
      continue;
    }
    Keys keys;
    const char* unknown = keys_parse(d, keyname, &keys);
    if (unknown) {
      printf("error: no key for %s\n", unknown);
      continue;
    }
    Box box;
    if (!box_open(d, &box, w, h)) {
      printf("error: cannot read the screen through shared memory\n");
      box_close(d, &box);
      continue;
    }
    focus(d, (Window)window);
    for (int i = 0; i < count; i++) {
      settle(d, &box, (Window)window, x, y, 50, 2000);
      pause_us((long)(rand() % 17000));
      box_read(d, &box, (Window)window, x, y);
      box_keep(&box);
      double t0 = now_ms();
      keys_send(d, &keys, i);
      double latency = -1;
      while (now_ms() - t0 < 2000) {
        box_read(d, &box, (Window)window, x, y);
        if (box_changed(&box)) {
          latency = now_ms() - t0;
          break;
        }
        pause_us(500);
      }
      printf(i ? " %.2f" : "%.2f", latency);
    }
    box_close(d, &box);
    printf("\n");
  }
  XCloseDisplay(d);
  return 0;
}
