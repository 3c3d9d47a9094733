// RepoNames.h: the names a hub request puts into addresses and cache paths, checked before use. A
// repository id and the file names of its listing are outside input: "../../x" must never become a
// path, and a listed "sub/../../x.safetensors" must never be written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gliner2::hub {

// "owner/name" or "name": each part letters, digits, '.', '_' and '-', starting with a letter or digit,
// without ".." or "--" (the cache joins the parts with "--"), at most 96 characters. Throws HubError
// (invalidName) otherwise.
void checkRepoId(std::string_view repoId);
// A branch, tag or commit name: letters, digits, '.', '_' and '-', not starting with '.', at most 128
// characters. Throws HubError (invalidName).
void checkRevision(std::string_view revision);
// Whether a commit id from the hub is plain: 1 to 64 letters and digits.
bool isPlainCommit(std::string_view commit);
// Whether a listed file name is a relative path of plain parts: no empty, "." or ".." part, no
// leading '/', no '\\' or control character, at most 1024 bytes.
bool isSafeRelativePath(std::string_view fileName);
// Shell-style matching as the hub client does it (fnmatch without flags: '*' also spans '/').
bool matchesAnyPattern(std::string_view fileName, const std::vector<std::string>& patterns);

}  // namespace gliner2::hub
