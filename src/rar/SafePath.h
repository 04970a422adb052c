#pragma once

// Writing below the output directory only. Names are checked and normalized first (see
// rar/EntryName.h); files and folders are then created component by component below an open
// descriptor of the output directory, never following a symbolic link. Used by the extractor
// for every entry it writes and by the client for entries it reads ahead of the extractor.

#include <cstddef>
#include <string>

namespace rar {

// Creates the folders of `name` (a safe, normalized name) below `rootFd`, and `name` itself when
// `lastIsFolder`. Returns a descriptor of the folder that holds the last component (the caller
// closes it), or -1 with `error`.
int OpenParentFolder(int rootFd, const std::string& name, bool lastIsFolder, std::string& error);

// Creates (or truncates) the file `name` below `rootFd` for writing. -1 with `error`.
int CreateOutputFile(int rootFd, const std::string& name, std::string& error);

// Writes `size` bytes as the entry `name` below the folder `root`, as the extractor would: the
// name must pass IsSafeEntryName, an existing file of that name is replaced. On failure nothing
// of it is left and `error` says why.
bool WriteOutputFile(const std::string& root, const std::string& name, const void* data,
                     std::size_t size, std::string& error);

} // namespace rar
