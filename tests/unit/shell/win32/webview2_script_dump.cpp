// Writes the document-start scripts exactly as the WebView2 window adds them (wrapped to act in
// the top frame only) for the Node test that runs them: the bridge script to the first file, a
// marker-like script ending in a line comment to the second.
#include <fstream>
#include <string>

#include "platform/shell/win32/bridge_script.h"
#include "platform/shell/win32/top_frame_script.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    return 2;
  }
  using corvelle::shell::topFrameOnly;
  const std::string scripts[] = {
      topFrameOnly(corvelle::shell::webView2BridgeScript()),
      topFrameOnly("window.__MARKER__ = Object.freeze({platform: \"windows\"}); // set"),
  };
  for (int index = 0; index < 2; ++index) {
    std::ofstream file(argv[index + 1], std::ios::binary);
    file << scripts[index];
    if (!file.flush()) {
      return 1;
    }
  }
  return 0;
}
