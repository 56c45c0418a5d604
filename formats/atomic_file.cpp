/*
 * Writes whole files through OutputFile, which fills a temporary beside the target and renames it
 * into place on commit. write_file_atomically does only that. save_file first follows the chain of
 * symbolic links with final_target, so the link stays and its target is replaced. It refuses a
 * target that is neither regular nor missing, and copies an existing file's permission bits onto
 * the temporary. A failure returns the text of the error that OutputFile recorded.
 */
#include "formats/atomic_file.h"

#include <system_error>

#include "formats/file_io.h"
#include "formats/input_check.h"

namespace formats {

bool write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  OutputFile out;
  if (!out.open(path)) return false;
  out.write(bytes);
  return out.commit();
}

namespace {

// Where a chain of symbolic links ends (the path itself when it is none); false on a loop.
bool final_target(std::filesystem::path path, std::filesystem::path& target) {
  // Forty hops bound the walk, so a link loop ends as false instead of running forever.
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
      target = path;
      return true;
    }
    const std::filesystem::path next = std::filesystem::read_symlink(path, ec);
    if (ec) return false;
    // A relative link target is read against the folder holding the link: /a/b pointing to c
    // continues at /a/c.
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return false;
}

}  // namespace

SaveResult save_file(const std::filesystem::path& path, std::string_view bytes) {
  SaveResult result;
  std::filesystem::path target;
  if (!final_target(path, target)) {
    result.reason = std::make_error_code(std::errc::too_many_symbolic_link_levels).message();
    return result;
  }
  const FileKind kind = file_kind(target);
  if (kind != FileKind::Regular && kind != FileKind::Missing) {
    result.reason = std::string("it is ") + file_kind_text(kind) + ", not a regular file";
    return result;
  }
  std::error_code ec;
  const auto existing = kind == FileKind::Regular ? std::filesystem::status(target, ec).permissions()
                                                  : std::filesystem::perms::unknown;
  OutputFile out;
  bool ok = out.open(target);
  // The bits go onto the still empty temporary before any data, so the renamed file carries them
  // from the start.
  if (ok && existing != std::filesystem::perms::unknown) ok = out.set_permissions(existing);
  if (ok) {
    out.write(bytes);
    ok = out.commit();
  }
  if (!ok) {
    result.reason = std::generic_category().message(out.error());
    // This removes the temporary when open succeeded but set_permissions failed; after a failed
    // commit nothing is left open, so it returns at once.
    out.abandon();
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace formats
