// The minisign public-key file of the release signing key, as the build was configured with it
// (CORVELLE_UPDATE_PUBKEY_FILE): config/release-signing-key.pub in a release build, a throw-away
// key in a test build that signs releases of its own.
#pragma once

#include <string_view>

namespace corvelle {

// The file's whole text, both lines with their line feeds.
std::string_view updateSigningKeyFile();

}  // namespace corvelle
