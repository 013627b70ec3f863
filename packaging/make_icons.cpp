// Build-time tool: the application icon for the desktop's icon theme, in the
// sizes launchers ask for, scaled from the picture the window shows.
//   make_icons <picture.png> <hicolor dir> <icon name> <size>...
// writes <hicolor dir>/<size>x<size>/apps/<icon name>.png for every size.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <picture.png> <hicolor dir> <icon name> <size>...\n", argv[0]);
    return 2;
  }
  GError* err = nullptr;
  GdkPixbuf* source = gdk_pixbuf_new_from_file(argv[1], &err);
  if (!source) {
    std::fprintf(stderr, "make_icons: cannot read %s: %s\n", argv[1], err ? err->message : "unknown error");
    return 1;
  }
  const std::filesystem::path root = argv[2];
  const std::string name = argv[3];
  int status = 0;
  for (int i = 4; i < argc; ++i) {
    char* end = nullptr;
    long size = std::strtol(argv[i], &end, 10);
    if (*end != '\0' || size < 16 || size > 1024) {
      std::fprintf(stderr, "make_icons: bad size %s\n", argv[i]);
      status = 1;
      continue;
    }
    const std::string dim = std::to_string(size) + "x" + std::to_string(size);
    const std::filesystem::path dir = root / dim / "apps";
    std::filesystem::create_directories(dir);
    const std::string out = (dir / (name + ".png")).string();
    // Same size: the picture itself, not a resampled copy.
    GdkPixbuf* scaled =
        gdk_pixbuf_get_width(source) == size && gdk_pixbuf_get_height(source) == size
            ? GDK_PIXBUF(g_object_ref(source))
            : gdk_pixbuf_scale_simple(source, static_cast<int>(size), static_cast<int>(size), GDK_INTERP_BILINEAR);
    if (!scaled || !gdk_pixbuf_save(scaled, out.c_str(), "png", &err, nullptr)) {
      std::fprintf(stderr, "make_icons: cannot write %s: %s\n", out.c_str(), err ? err->message : "out of memory");
      if (err) g_clear_error(&err);
      status = 1;
    }
    if (scaled) g_object_unref(scaled);
  }
  g_object_unref(source);
  return status;
}
