// Whole-file replacement in a shared folder such as /tmp.
#pragma once

#include <cstddef>
#include <sys/types.h>

// Replaces path with text: writes it to a file created afresh at tmp_path
// (same folder) and renames that over path, so a reader sees the old file or
// the new one, whole. Nothing someone else placed at either name is written
// through or reused: a link at path is replaced, not followed, and a name
// already at tmp_path is removed before the file is created. On any failure
// path keeps its old content and tmp_path is removed. 0 or -1.
int file_replace(const char *path, const char *tmp_path, const char *text, size_t len, mode_t mode);
