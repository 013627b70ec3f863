#!/bin/sh
# Only a backend's own files (src/shell/<backend>.*) reach a toolkit: no other
# file under the given folder includes a toolkit or web view header, includes
# a backend's header, or names a backend's own factory (the program asks for
# shell::make_backend, which the backend built in defines).
set -eu
folder=${1:-src}
toolkit='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(gtk|gdk|gdk-pixbuf|gdkx|glib|glib-object|gio|webkit2|webkit|jsc|JavaScriptCore|libsoup|X11)[/.]'
backend_header='^[[:space:]]*#[[:space:]]*include[[:space:]]*"shell/[^/."]+\.[^/"]+\.h"'
backend_factory='make_[a-z0-9]+_backend'
found=$(grep -rEn --include='*.cpp' --include='*.h' --include='*.c' --include='*.hpp' \
  -e "$toolkit" -e "$backend_header" -e "$backend_factory" "$folder" |
  grep -Ev "^$folder/shell/[^/.]+\.[^/]+:" || true)
if [ -n "$found" ]; then
  echo "outside the shell's backend files:" >&2
  echo "$found" >&2
  exit 1
fi
