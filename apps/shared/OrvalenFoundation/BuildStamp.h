// BuildStamp.h: the version and commit both programs were built from (the recorder logs them, the
// query tool's version line shows them). The values live in one source file that the build
// generates, so a new commit recompiles that file only.
#pragma once

namespace orvalen {

// The release version, for example "0.6.6-beta".
const char* buildVersion();
// The number of commits up to the one built, for example "1234"; empty outside a git checkout.
const char* buildNumber();
// The short commit id of the checkout that was built, or "unknown" outside a git checkout.
const char* buildCommit();
// The identifier the recorder goes by, "com.orvalen.app".
const char* applicationId();
// The mlx version the build links, "0.32.4": the pin of scripts/bridge-python-requirements.txt.
const char* linkedMlxVersion();

}  // namespace orvalen
