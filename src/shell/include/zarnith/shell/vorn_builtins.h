// The platform ("Vorn") builtin group and its read-only variables ("os_type", "os_version",
// "browser_width"...).
#pragma once

// Registers the group in its fixed order: virtual keys, machine and display information, URLs,
// digests and the services this target lacks, video (src/video's player), the fixed answers of
// other platforms, then the internal builtins.
void Vorn_InitFunctions();
void Vorn_InitVariables();
