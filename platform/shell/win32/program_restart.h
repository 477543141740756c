// Starting a new copy of the program for "Restart now": the same program file, the arguments this
// copy was started with, and nothing this copy holds (the instance lock among them) inherited.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corvelle::shell {

// `arguments` is the whole command line, the program's own name first; when it is empty the
// program's path stands in. A start that fails leaves nothing more to do: this copy ends as after
// a normal close, and the next start of the program runs the new version.
void startProgramAgain(const std::filesystem::path& program,
                       const std::vector<std::string>& arguments);

}  // namespace corvelle::shell
