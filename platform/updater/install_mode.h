// How the Windows installer runs: with a basic window, silently, or with progress only. The
// updater's settings name it ("basicUi", "quiet", "passive"); the installer's command line
// carries its switches.
#pragma once

namespace corvelle::updater {

enum class InstallMode { basicUi, quiet, passive };

}  // namespace corvelle::updater
