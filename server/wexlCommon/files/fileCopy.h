#pragma once
// Local file and folder copies and removals used by the release and
// configuration-file handlers. Nothing here runs a shell; no link is followed:
// files are opened relative to their folder's descriptor (safeFile.h).
#include <string>

// Copies the regular file `source` (a link, FIFO or device is refused; at most
// kMaxCopiedFileBytes) to `target`, mode 0644: the copy is written under a
// new name and renamed onto `target`, so a link there is replaced, never
// written through, and a failed copy leaves the old target as it was. 0 when
// every byte was written; -1 when a file or folder does not open, the target
// is a folder or device, or a read or a write fails.
int copyFile(const char* source, const char* target);

// Creates `targetDir` (mode 0755; an existing folder is used, a link or file
// at its name is replaced by a new folder) and copies every regular file of
// `sourceDir` into it as copyFile does; subfolders and other entries are not
// copied. With addSlash 1 a "/" goes between folder and name, with 0 the
// folders end in "/" already. -1 when the source does not open or a file was
// not copied (the others are still copied, a path over 1023 characters
// included), else 0.
int copyDir(const char* sourceDir, const char* targetDir, unsigned char addSlash);

// Removes the regular files and, recursively, the subfolders of `dir`, then
// `dir` itself. Symbolic links and other entries stay (and so does their
// folder). -1 when `dir` does not open as a real folder or remains, else 0.
int removeDir(const char* dir, unsigned char addSlash);

// Removes the folder `dir` and everything in it under folder descriptors
// (a link itself is removed, never its target). Only a path strictly below a
// release folder ("/home/wexl/versions/", "da_versions/", "RadioPhoneBook/"
// under the root prefix) is removed. 0 when nothing of it remains, else -1.
int removeVersionDir(const std::string& dir);
