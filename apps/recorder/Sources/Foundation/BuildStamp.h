// BuildStamp.h: the version and commit this recorder was built from. The values live in one
// source file that the build generates, so a new commit recompiles that file only.
#pragma once

namespace orvalen {

// The release version, for example "0.6.6-beta".
const char* buildVersion();
// The short commit id of the checkout that was built, or "unknown" outside a git checkout.
const char* buildCommit();

}  // namespace orvalen
