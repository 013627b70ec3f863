// Prints a draft as the program reads it back at the next start, with its
// journal applied: bench_draft_read <configuration folder> <draft id>.
// The drafts benchmark reads what a killed program left on disk through it.
#include <cstdio>
#include <filesystem>

#include "documents/drafts.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_draft_read <configuration folder> <draft id>\n");
    return 2;
  }
  const vostrel::Result<std::filesystem::path> folder = std::filesystem::path(argv[1]);
  auto text = vostrel::documents::read_draft(folder, argv[2]);
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().c_str());
    return 1;
  }
  return std::fwrite(text->data(), 1, text->size(), stdout) == text->size() ? 0 : 1;
}
