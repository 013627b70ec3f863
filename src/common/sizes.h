#pragma once
// Every size the host decides something by, in one place, each named for
// what it decides. The page keeps its own in ui/src/lib/sizes.ts.
#include <cstddef>

namespace vostrel::sizes {

inline constexpr std::size_t KiB = 1024;
inline constexpr std::size_t MiB = 1024 * KiB;
inline constexpr std::size_t GiB = 1024 * MiB;

// ---- start-up ------------------------------------------------------------------

// Stack of the short-lived thread that builds the application context.
inline constexpr std::size_t kContextThreadStack = 8 * MiB;
// Buffers from this size get a mapping of their own, given back when freed:
// whole documents pass through the host as strings of many megabytes.
inline constexpr std::size_t kMinMappedBuffer = 1 * MiB;
// A text buffer from this size is backed by huge pages where the system
// allows it, each of this size (the usual one on x86-64).
inline constexpr std::size_t kMinHugePageText = 8 * MiB;
inline constexpr std::size_t kHugePage = 2 * MiB;

// The shown tab's draft is read after the page's first frame when it is
// larger than this (the page's MAX_DRAFT_AT_START, ui/src/lib/sizes.ts); the
// read of it the host makes ahead of the page asks for as much.
inline constexpr std::size_t kMaxDraftAtStart = 4 * MiB;

// ---- files ------------------------------------------------------------------

// A whole-file read takes at most this much text on any machine (a smaller
// machine takes less: text_size_limit in fs_io.h).
inline constexpr std::size_t kTextCeiling = 512 * MiB;

// ---- transport between the page and the host ----------------------------------

// The most one call may carry, its long texts' chunks together.
inline constexpr std::size_t kMaxPageMessage = 1 * GiB;
// A text answer longer than this goes to the page in chunks...
inline constexpr std::size_t kAnswerChunkedAbove = 4 * MiB;
// ... of at most this size.
inline constexpr std::size_t kAnswerChunk = 2 * MiB;

// ---- JSON texts ----------------------------------------------------------------

// The largest JSON text the strict reader takes unless told otherwise.
inline constexpr std::size_t kMaxJsonText = 16 * MiB;

// ---- MCP server ------------------------------------------------------------------

// The largest request body the MCP endpoint reads.
inline constexpr std::size_t kMaxMcpBody = 2 * MiB;
// What one read from an MCP connection's socket may take.
inline constexpr std::size_t kMcpReadChunk = 16 * KiB;
// The largest request header the MCP endpoint reads.
inline constexpr std::size_t kMaxMcpHeader = 64 * KiB;
// A batch's answers stop growing past this size.
inline constexpr std::size_t kMaxMcpBatchAnswer = 16 * MiB;
// A connection whose request and answer reach this size gives its buffers back.
inline constexpr std::size_t kMinMcpTrim = 1 * MiB;
// The largest file read_file answers with: more text than an assistant can
// take in one answer, and each byte may grow to six characters once escaped.
inline constexpr std::size_t kMaxMcpReadFile = 4 * MiB;
// The largest file open_file hands to the editor in one bridge message.
inline constexpr std::size_t kMaxMcpOpenFile = 16 * MiB;
// A bridge request carrying this much text either way counts as heavy.
inline constexpr std::size_t kMinHeavyBridgeText = 64 * KiB;
// A file tool moving this much leaves its connection's loop for the disk work.
inline constexpr std::size_t kMinMcpOffLoopFileWork = 256 * KiB;

// ---- updates ---------------------------------------------------------------------

// The largest release manifest the update check reads.
inline constexpr std::size_t kMaxUpdateManifest = 4 * MiB;
// The largest update package the download takes.
inline constexpr std::size_t kMaxUpdatePackage = 256 * MiB;
// Download progress reaches the page at most once per this many bytes.
inline constexpr std::size_t kUpdateProgressEvery = 64 * KiB;

}  // namespace vostrel::sizes
