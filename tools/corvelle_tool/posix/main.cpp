// The tool's entry: the arguments as the system passes them, UTF-8 on the systems the tool is
// used on.
#include <string>
#include <vector>

#include "tools/corvelle_tool/tool.h"

int main(int argc, char** argv) {
  return corvelle::tool::runTool(std::vector<std::string>(argv, argv + argc));
}
